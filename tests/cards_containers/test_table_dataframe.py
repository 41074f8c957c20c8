"""Filling a TableCard from a pandas data frame, and `process_cell`."""
import json
import subprocess
import sys
import textwrap
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pytest

import zindora.fields.containers.table as table_module
from zindora.fields.card import Card
from zindora.fields.containers.table import TableCard, process_cell


@dataclass
class Chip(Card):
    label: str = ""
    name: str = "chip"


def people():
    return pd.DataFrame({
        "Name": ["Ada", "Alan", "Grace"],
        "Age": [36, 41, 85],
        "link": ["/p/ada", "/p/alan", "/p/grace"],
    })


def test_link_column_becomes_row_urls():
    df = people()
    table = TableCard("people", sx={"keep": 1})
    assert table.set_df(df, column_with_urls="link") is None
    assert table.headers == [["Name", "Age"]]
    assert table.rows == [["Ada", "36"], ["Alan", "41"], ["Grace", "85"]]
    assert table.row_urls == ["/p/ada", "/p/alan", "/p/grace"]
    assert table.sx == {"keep": 1}
    # The caller's frame is untouched.
    assert list(df.columns) == ["Name", "Age", "link"] and df["Age"].tolist() == [36, 41, 85]
    assert table.generate()["data"]["rows"][0] == ["Ada", "36"]


def test_without_link_column_every_column_is_shown():
    table = TableCard("people", headers=[["old"]], rows=[["old"]], row_urls=["/old"])
    table.set_df(people())
    assert table.headers == [["Name", "Age", "link"]]
    assert table.rows[1] == ["Alan", "41", "/p/alan"]
    assert table.row_urls == [None, None, None]


@pytest.mark.parametrize(
    "frame",
    [
        pytest.param(lambda: people().sort_values("Age", ascending=False), id="sorted"),
        pytest.param(lambda: people()[people()["Age"] > 40].iloc[::-1], id="filtered"),
        pytest.param(lambda: people().iloc[::-1].set_index("Name", drop=False), id="text-index"),
        pytest.param(lambda: people().set_axis([10, 5, 0]).sort_index(), id="integer-index"),
    ],
)
def test_rows_are_read_in_frame_order_whatever_the_index(frame):
    df = frame()
    table = TableCard("people")
    table.set_df(df, "link")
    assert table.rows == [[n, str(a)] for n, a in zip(df["Name"].tolist(), df["Age"].tolist())]
    assert table.row_urls == df["link"].tolist()


def test_missing_values():
    df = pd.DataFrame({
        "text": ["a", None, np.nan],
        "number": [1.5, np.nan, 2.0],
        "when": [pd.Timestamp("2024-01-01"), pd.NaT, pd.Timestamp("2024-01-02")],
        "link": ["/a", None, np.nan],
    })
    table = TableCard("t")
    table.set_df(df, "link")
    assert table.rows[1] == ["", "", ""]
    assert table.rows[2][:2] == ["", 2.0]
    # A missing link is no link at all.
    assert table.row_urls == ["/a", None, None]
    doc = json.dumps(table.generate()["data"]["rowUrls"], allow_nan=False)
    assert doc == '["/a", null, null]'


def test_cell_types_after_filling():
    df = pd.DataFrame({
        "float": [1.5, 2.25],
        "npbool": np.array([True, False]),
        "pybool": pd.Series([True, False], dtype=object),
        "int32": np.array([1, 2], dtype=np.int32),
        "int16": np.array([3, 4], dtype=np.int16),
        "lists": [[1, np.int64(2)], []],
        "cards": [Chip(label="x"), "plain"],
    })
    table = TableCard("t")
    table.set_df(df)
    first = table.rows[0]
    assert first[0] == 1.5 and isinstance(first[0], float)
    assert type(first[1]) is np.bool_
    assert first[2] == "True" and table.rows[1][2] == "False"
    assert first[3] == "1"
    assert type(first[4]) is np.int16
    assert first[5] == ["1", "2"] and table.rows[1][5] == []
    assert first[6] == Chip(label="x") and table.rows[1][6] == "plain"
    # Every kept value still renders as JSON.
    data = table.generate()["data"]
    assert data["rows"][0] == [1.5, True, "True", "1", 3, ["1", "2"], {"card": "Chip",
                                                                        "data": {"label": "x", "name": "chip"}}]
    json.dumps(table.generate(), allow_nan=False)


@pytest.mark.parametrize(
    "columns, headers",
    [
        ([("A", "x"), ("A", "y"), ("B", "x"), ("B", "y")], [["A", "B"], ["x", "y"]]),
        ([("A", "x"), ("B", "y"), ("A", "z")], [["A", "B"], ["x", "y", "z"]]),
        ([("A", "x", 1), ("B", "x", 2)], [["A", "B"], ["x"], [1, 2]]),
    ],
)
def test_multi_level_headers(columns, headers):
    df = pd.DataFrame([list(range(len(columns)))], columns=pd.MultiIndex.from_tuples(columns))
    table = TableCard("t")
    table.set_df(df)
    assert table.headers == headers
    assert table.rows == [[str(i) for i in range(len(columns))]]


def test_multi_level_headers_with_a_link_column():
    columns = pd.MultiIndex.from_tuples([("A", "x"), ("A", "y"), ("links", "")])
    df = pd.DataFrame([[1, 2, "/one"], [3, 4, "/two"]], columns=columns)
    table = TableCard("t")
    table.set_df(df, "links")
    assert table.headers == [["A"], ["x", "y"]]
    assert table.rows == [["1", "2"], ["3", "4"]]
    assert table.row_urls == ["/one", "/two"]


def test_labels_are_kept_and_empty_frames_keep_their_headers():
    table = TableCard("t", rows=[["old"]], row_urls=["/old"])
    table.set_df(pd.DataFrame(columns=[0, 1.5, "c"]))
    assert table.headers == [[0, 1.5, "c"]] and table.rows == [] and table.row_urls == []
    assert table.generate()["data"]["headers"] == [[0, 1.5, "c"]]
    multi = pd.DataFrame(columns=pd.MultiIndex.from_tuples([("A", "x")]))
    table.set_df(multi)
    assert table.headers == [["A"], ["x"]] and table.rows == []


def test_the_module_process_cell_converts_each_cell(monkeypatch):
    seen = []

    def spy(value):
        seen.append(value)
        return "<" + str(value) + ">"

    monkeypatch.setattr(table_module, "process_cell", spy)
    table = TableCard("t")
    table.set_df(pd.DataFrame({"a": [1, 2], "link": ["/x", "/y"]}), "link")
    assert table.rows == [["<1>"], ["<2>"]] and seen == [1, 2]
    # Links are taken as they are.
    assert table.row_urls == ["/x", "/y"]


class Boom(Exception):
    pass


@pytest.mark.parametrize(
    "fill, error",
    [
        (lambda t: t.set_df(people(), "nowhere"), KeyError),
        (lambda t: t.set_df(people(), 3), TypeError),
        (lambda t: t.set_df("not a frame"), AttributeError),
        (lambda t: t.set_df(pd.DataFrame({"a": [1, 2, 3]}), "a"), None),
    ],
)
def test_failures_leave_the_table_as_it_was(fill, error):
    table = TableCard("t", headers=[["h"]], rows=[["r"]], row_urls=["/u"])
    if error is None:
        fill(table)
        assert (table.headers, table.rows, table.row_urls) == ([[]], [[], [], []], [1, 2, 3])
        return
    with pytest.raises(error):
        fill(table)
    assert (table.headers, table.rows, table.row_urls) == ([["h"]], [["r"]], ["/u"])


def test_a_failing_cell_conversion_changes_nothing(monkeypatch):
    calls = []

    def failing(value):
        calls.append(value)
        if len(calls) == 3:
            raise Boom()
        return value

    monkeypatch.setattr(table_module, "process_cell", failing)
    table = TableCard("t", headers=[["h"]], rows=[["r"]], row_urls=["/u"])
    with pytest.raises(Boom):
        table.set_df(people(), "link")
    assert (table.headers, table.rows, table.row_urls) == ([["h"]], [["r"]], ["/u"])


def test_column_with_urls_type_error():
    with pytest.raises(TypeError) as info:
        TableCard("t").set_df(people(), column_with_urls=["link"])
    assert str(info.value) == "Argument 'column_with_urls' has incorrect type (expected str, got list)"


class Row(list):
    pass


@pytest.mark.parametrize(
    "value, expected",
    [
        (5, "5"),
        (True, "True"),
        (np.int64(7), "7"),
        (np.int32(-3), "-3"),
        (None, ""),
        (float("nan"), ""),
        (np.nan, ""),
        (pd.NA, ""),
        (pd.NaT, ""),
        ("text", "text"),
        (2.5, 2.5),
        (np.float32(1.5), np.float32(1.5)),
        (np.int8(3), np.int8(3)),
        (np.uint64(9), np.uint64(9)),
        ([1, [np.int64(2), None], "x"], ["1", ["2", ""], "x"]),
        (Row([1]), ["1"]),
        ((1, 2), (1, 2)),
    ],
)
def test_process_cell(value, expected):
    got = process_cell(value=value)
    assert got == expected and type(got) is type(expected)


def test_process_cell_on_a_list_holding_itself():
    loop = [1]
    loop.append(loop)
    with pytest.raises(RecursionError):
        process_cell(loop)
    deep = [5]
    for _ in range(100):
        deep = [deep]
    expected = ["5"]
    for _ in range(100):
        expected = [expected]
    assert process_cell(deep) == expected


def test_process_cell_keeps_other_values_themselves():
    chip, stamp = Chip(), pd.Timestamp("2024-01-01")
    assert process_cell(chip) is chip and process_cell(stamp) is stamp
    with pytest.raises(TypeError):
        process_cell()


WITHOUT = textwrap.dedent("""
    import sys
    hidden = sys.argv[1].split(",")
    for name in hidden:
        sys.modules[name] = None
    import zindora.fields.containers.table as m
    from zindora.fields.containers.table import TableCard, process_cell
    print("np" in vars(m), "pd" in vars(m))
    t = TableCard("t", rows=[["a", 1]], use_socketio_support=True)
    print(t.generate()["data"]["rows"], t.create_add_row_event(["b"]).data)
    print(process_cell([]))

    class Frame:
        columns = ["a"]

        def copy(self, deep):
            return self

    for call in (lambda: t.set_df(Frame()), lambda: process_cell(1)):
        try:
            call()
        except NameError as e:
            print(type(e).__name__, e)
    print(t.rows)
""")


@pytest.mark.parametrize(
    "hidden, bound",
    [
        ("pandas", "True False"),
        ("numpy,pandas", "False False"),
    ],
)
def test_module_works_without_pandas(hidden, bound):
    out = subprocess.run([sys.executable, "-c", WITHOUT, hidden], capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == [
        bound,
        "[['a', 1]] {'row': ['b'], 'url': None}",
        "[]",
        "NameError name 'pd' is not defined",
        "NameError name 'pd' is not defined",
        "[['a', 1]]",
    ]
