"""Leak check of TableCard and process_cell: over many calls, the reference
counts of the arguments and the traced memory stay where they were."""
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest

from zindora.fields.card import Card
from zindora.fields.containers.table import TableCard, process_cell

from leak_check import ROUNDS, measure_growth, raising, repeat

CALLS = 3000


@dataclass
class Chip(Card):
    label: str = "c"
    name: str = "chip"


chip = Chip()
row = ["a", chip, 3, np.int64(4), ["x", None]]
url = "/row"
table = TableCard("t", headers=[["h", 0]], rows=[row, ("b", 2.5)], row_urls=[url, None], use_socketio_support=True)
quiet = TableCard("q")
# NumPy date-times that Python cannot hold are written by NumPy.
dated = TableCard("d", rows=[[np.datetime64(1, "ns"), np.datetime64("10000-01-01", "D"), np.datetime64(2, "ms")]])
frame = pd.DataFrame({"n": ["a", None], "k": [1, 2], "f": [0.5, np.nan], "link": [url, None]})
multi = pd.DataFrame([[1, 2]], columns=pd.MultiIndex.from_tuples([("A", "x"), ("A", "y")]))
filled = TableCard("f")
nested = [1, [np.int32(2), "x"], None]
link = "link"


OPERATIONS = {
    "generate": lambda: table.generate(),
    "generate-datetimes": lambda: dated.generate(),
    "create_add_row_event": lambda: table.create_add_row_event(row, url),
    "create_insert_row_event": lambda: table.create_insert_row_event(1.5, row, url),
    "create_del_row_event": lambda: table.create_del_row_event(np.int64(2)),
    "create_clear_event": lambda: table.create_clear_event(),
    "get_supported_events": lambda: table.get_supported_events(),
    "set_df": lambda: filled.set_df(frame, link),
    "set_df-multi": lambda: filled.set_df(multi),
    "set_df-missing-column": lambda: raising(filled.set_df, frame, "nowhere"),
    "process_cell": lambda: process_cell(nested),
    "row-type-error": lambda: raising(table.create_add_row_event, tuple(row)),
    "idx-type-error": lambda: raising(table.create_del_row_event, url),
    "no-transport": lambda: raising(quiet.create_add_row_event, row),
}

WATCHED = [chip, row, url, table, quiet, dated, frame, multi, filled, nested, link]


def frame_reads(df, column=None):
    """The data-frame reads of one filling, in Python: pandas keeps growing
    caches of its own over these, which the native filling is measured against."""
    def run(n):
        for _ in range(n):
            copy = df.copy(deep=True)
            if column is not None:
                copy[[column]][column].iloc[0]
                copy = copy.drop(columns=[column])
            cols = copy.columns
            isinstance(cols, pd.MultiIndex) and [label[0] for label in cols]
            cols.tolist()
            [copy[c].iloc[0] for c in cols]
    return run


BASELINES = {
    "set_df": frame_reads(frame, link),
    "set_df-multi": frame_reads(multi),
}


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    allowed = CALLS * 8
    if name in BASELINES:
        pandas_own = measure_growth(BASELINES[name], WATCHED, warmup=1000, traced_warmup=200, calls=CALLS)
        allowed += max(pandas_own.traced_bytes, 0)
    # pandas's caches grow in bursts that one baseline round does not always
    # catch; a leak grows in every round, so rounds over are measured again.
    growth = measure_growth(repeat(OPERATIONS[name]), WATCHED, warmup=1000, traced_warmup=200, calls=CALLS,
                            rounds=ROUNDS, limit=allowed)
    assert growth.refs_after == growth.refs_before
    grown = growth.traced_bytes
    assert grown < allowed, f"traced memory grew by {grown} bytes over {CALLS} calls (allowed {allowed})"
