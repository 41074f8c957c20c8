"""NumPy date-times in table cells: every unit renders as ISO 8601 text with
all its digits, also where Python's own date and time types cannot hold the
value; NaT stays a missing value."""
import json
import warnings

import numpy as np
import pandas as pd
import pytest

from zindora.fields.containers.table import TableCard



def generic_nat():
    # NumPy warns that its unit-less date-time is going away; it still exists.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return np.datetime64("NaT")


# One value per unit, and the values Python's datetime cannot hold: finer than
# microseconds, or outside the years 1 to 9999. Units that Python can hold
# read as `isoformat` writes them, on either side of the year 9999.
CASES = [
    ("Y", np.datetime64("2024", "Y"), "2024-01-01"),
    ("M", np.datetime64("2024-05", "M"), "2024-05-01"),
    ("W", np.datetime64("2024-05-01", "W"), "2024-04-25"),
    ("D", np.datetime64("2024-05-01", "D"), "2024-05-01"),
    ("h", np.datetime64("2024-05-01T09", "h"), "2024-05-01T09:00:00"),
    ("m", np.datetime64("2024-05-01T09:30", "m"), "2024-05-01T09:30:00"),
    ("s", np.datetime64("2024-05-01T09:30:15", "s"), "2024-05-01T09:30:15"),
    ("ms", np.datetime64("2024-05-01T09:30:15.250", "ms"), "2024-05-01T09:30:15.250000"),
    ("us", np.datetime64("2024-05-01T09:30:15.123456", "us"), "2024-05-01T09:30:15.123456"),
    ("ns", np.datetime64("2024-05-01T09:30:15.123456789", "ns"), "2024-05-01T09:30:15.123456789"),
    ("ns-whole-second", np.datetime64("2024-05-01T09:30:15", "ns"), "2024-05-01T09:30:15.000000000"),
    ("ns-before-1970", np.datetime64(-1, "ns"), "1969-12-31T23:59:59.999999999"),
    ("ns-multiple", np.datetime64(3, "250ns"), "1970-01-01T00:00:00.000000750"),
    ("ps", np.datetime64("1970-01-02T03:04:05.123456789012", "ps"), "1970-01-02T03:04:05.123456789012"),
    ("fs", np.datetime64("1970-01-01T01:02:03.123456789012345", "fs"),
     "1970-01-01T01:02:03.123456789012345"),
    ("as", np.datetime64("1970-01-01T00:00:01.123456789012345678", "as"),
     "1970-01-01T00:00:01.123456789012345678"),
    ("Y-after-9999", np.datetime64("12345", "Y"), "12345-01-01"),
    ("D-after-9999", np.datetime64("10000-01-01", "D"), "10000-01-01"),
    ("h-after-9999", np.datetime64("10000-01-01T05", "h"), "10000-01-01T05:00:00"),
    ("s-after-9999", np.datetime64("10000-01-01T00:00:00", "s"), "10000-01-01T00:00:00"),
    ("s-multiple-after-9999", np.datetime64("12345-06-07T08:09:10", "10s"), "12345-06-07T08:09:10"),
    ("ms-after-9999", np.datetime64("10000-01-01T05:06:07.250", "ms"), "10000-01-01T05:06:07.250000"),
    ("year-0", np.datetime64("0000-03-04", "D"), "0000-03-04"),
    ("year-before-0", np.datetime64("-0001-02-03T04:05:06", "s"), "-0001-02-03T04:05:06"),
    ("NaT-generic", generic_nat(), None),
    ("NaT-ns", np.datetime64("NaT", "ns"), None),
]


@pytest.mark.parametrize("value, text", [case[1:] for case in CASES], ids=[case[0] for case in CASES])
def test_cells_of_every_unit_are_iso_text(value, text):
    table = TableCard("t", headers=[[value]], rows=[[value, [value], {"at": value}]], use_socketio_support=True)
    data = table.generate()["data"]
    assert data["headers"] == [[text]]
    assert data["rows"] == [[text, [text], {"at": text}]]
    assert type(data["rows"][0][0]) is type(text)
    assert table.create_add_row_event([value]).data["row"] == [text]
    json.dumps(table.generate(), allow_nan=False)


def test_filling_from_a_frame_with_datetime_columns():
    df = pd.DataFrame({
        # Columns of a date-time type hand out pandas timestamps.
        "ns": pd.Series(["2024-05-01T09:30:15.123456789", None], dtype="datetime64[ns]"),
        "s": pd.Series(np.array(["10000-01-01T00:00:00", "NaT"], dtype="datetime64[s]")),
        # An object column hands out the NumPy values themselves.
        "numpy": pd.Series([np.datetime64("2024-05-01T09:30:15.123456789", "ns"), np.datetime64("NaT", "ns")],
                           dtype=object),
        "numpy-s": pd.Series([np.datetime64("10000-01-01T00:00:00", "s"), np.datetime64("NaT", "s")], dtype=object),
    })
    table = TableCard("t")
    table.set_df(df)
    # Missing values are empty texts, as in every other column.
    assert table.rows[1] == ["", "", "", ""]
    rows = table.generate()["data"]["rows"]
    assert rows == [
        ["2024-05-01T09:30:15.123456789", "10000-01-01T00:00:00", "2024-05-01T09:30:15.123456789",
         "10000-01-01T00:00:00"],
        ["", "", "", ""],
    ]
    json.dumps(table.generate(), allow_nan=False)
