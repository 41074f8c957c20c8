"""TableCard as a record: fields, content documents with nested cards, cell
rendering and row events."""
import dataclasses
import datetime
import decimal
import inspect
import json
import typing
from dataclasses import dataclass

import numpy as np
import pytest

import zindora.fields.containers.table as table_module
from zindora.fields.card import Card
from zindora.fields.common.sigrune import SigruneCard
from zindora.fields.containers.table import TableCard
from zindora.sigrune import SocketIOEvent

from card_messages import NO_SUPPORT, wrong_type


class Text(str):
    def generate(self):
        raise AssertionError("text is never asked for a document")


@dataclass
class Badge(Card):
    label: str = ""
    name: str = "badge"


@dataclass
class Broken(Card):
    name: str = "broken"

    def generate(self):
        raise ValueError("no document")


def empty_data(name):
    return {"name": name, "headers": [], "rows": [], "rowUrls": [], "sx": {}, "sxMap": {},
            "useSocketioSupport": False, "useCentrifugeSupport": False, "useMittSupport": False,
            "centrifugeChannel": None}


def test_fields_in_order_with_defaults_and_annotation_texts():
    rows = []
    for f in dataclasses.fields(TableCard):
        default = f.default_factory() if f.default_factory is not dataclasses.MISSING else f.default
        rows.append((f.name, f.type, default))
    assert rows == [
        ("name", "str", dataclasses.MISSING),
        ("headers", "List[List[str | Card]]", []),
        ("rows", "List[List[str | Card]]", []),
        ("row_urls", "List[Optional[str]]", []),
        ("sx", "Dict", {}),
        ("sxMap", "Dict[Literal['row', 'cell', 'table'], Any]", {}),
        ("use_socketio_support", "bool", False),
        ("use_centrifuge_support", "bool", False),
        ("use_mitt_support", "bool", False),
        ("centrifuge_channel", "Optional[str]", None),
    ]
    hints = typing.get_type_hints(TableCard)
    assert hints["headers"] == typing.List[typing.List[typing.Union[str, Card]]]
    assert hints["sxMap"] == typing.Dict[typing.Literal["row", "cell", "table"], typing.Any]


def test_defaults_are_fresh_per_instance():
    a, b = TableCard("a"), TableCard("b")
    for field in ("headers", "rows", "row_urls", "sx", "sxMap"):
        assert getattr(a, field) is not getattr(b, field), field
    a.rows.append(["x"])
    assert b.rows == []


def test_record_behaviour():
    table = TableCard("t", [["h"]], [["c"]], ["/u"], {"a": 1}, {"row": {}}, True, False, True, "ch")
    assert table == TableCard("t", [["h"]], [["c"]], ["/u"], {"a": 1}, {"row": {}}, True, False, True, "ch")
    assert repr(table) == ("TableCard(name='t', headers=[['h']], rows=[['c']], row_urls=['/u'], sx={'a': 1}, "
                           "sxMap={'row': {}}, use_socketio_support=True, use_centrifuge_support=False, "
                           "use_mitt_support=True, centrifuge_channel='ch')")
    with pytest.raises(TypeError):
        TableCard(name="t", sx_map={})


def test_class_shape_doc_and_module_namespace():
    own = [k for k, v in vars(TableCard).items() if callable(v) and not k.startswith("_")]
    assert own == ["set_df", "get_supported_events", "create_add_row_event", "create_del_row_event",
                   "create_clear_event", "create_insert_row_event", "generate"]
    doc = TableCard.__doc__
    for section in ("Overview", "Dependencies", "Fields", "Methods", "Example Usage", "Notes"):
        assert section in doc
    for member in own + [f.name for f in dataclasses.fields(TableCard)]:
        assert member in doc, member
    # dataclasses-jsonschema puts "_Union" into the module of every class it
    # describes (json_schema(), as_agent()): not ours, and there only after it ran.
    names = {k for k in vars(table_module) if not k.startswith("__")} - {"_Union"}
    assert names == {"dataclass", "field", "Any", "Dict", "List", "Literal", "Optional", "Card", "np", "pd",
                     "process_cell", "TableCard"}
    assert table_module.Card is Card and table_module.np is np


@pytest.mark.parametrize(
    "method, params",
    [
        ("set_df", [("df", "'pd.DataFrame'", inspect.Parameter.empty), ("column_with_urls", "Optional[str]", None)]),
        ("create_add_row_event", [("row", "List[str | Card]", inspect.Parameter.empty),
                                  ("url", "Optional[str]", None)]),
        ("create_del_row_event", [("idx", "int", inspect.Parameter.empty)]),
        ("create_clear_event", []),
        ("create_insert_row_event", [("idx", "int", inspect.Parameter.empty),
                                     ("row", "List[str | Card]", inspect.Parameter.empty),
                                     ("url", "Optional[str]", None)]),
    ],
)
def test_published_signatures(method, params):
    sig = inspect.signature(getattr(TableCard, method))
    assert [(p.name, p.annotation, p.default) for p in list(sig.parameters.values())[1:]] == params
    typing.get_type_hints(getattr(TableCard, method))


badge = Badge(label="new", name="b1")
sig_card = SigruneCard("toasts", use_socketio_support=True)
BADGE_DOC = {"card": "Badge", "data": {"label": "new", "name": "b1"}}
SIG_DOC = {"card": "SigruneCard", "data": {"name": "toasts", "useSocketioSupport": True,
                                           "useCentrifugeSupport": False, "useMittSupport": False,
                                           "centrifugeChannel": None}}


@pytest.mark.parametrize(
    "table, data",
    [
        (TableCard("empty"), empty_data("empty")),
        (TableCard("cards", headers=[["Name", Badge(label="h", name="hb")]],
                   rows=[["Ada", badge, "x"], [sig_card, Text("plain")]], row_urls=["/ada", None],
                   sx={"maxHeight": 300}, sxMap={"row": {"cursor": "pointer"}}, use_mitt_support=True,
                   centrifuge_channel="c"),
         {"name": "cards",
          "headers": [["Name", {"card": "Badge", "data": {"label": "h", "name": "hb"}}]],
          "rows": [["Ada", BADGE_DOC, "x"], [SIG_DOC, "plain"]],
          "rowUrls": ["/ada", None], "sx": {"maxHeight": 300}, "sxMap": {"row": {"cursor": "pointer"}},
          "useSocketioSupport": False, "useCentrifugeSupport": False, "useMittSupport": True,
          "centrifugeChannel": "c"}),
        # Any iterable of rows and cells gives new lists in the document.
        (TableCard("tuples", headers=(("a", "b"),), rows=(("1", "2"), iter(["3"]))),
         {**empty_data("tuples"), "headers": [["a", "b"]], "rows": [["1", "2"], ["3"]]}),
        # A table inside a table is a card like any other.
        (TableCard("outer", rows=[[TableCard("inner", rows=[["i"]])]]),
         {**empty_data("outer"), "rows": [[{"card": "TableCard",
                                            "data": {**empty_data("inner"), "rows": [["i"]]}}]]}),
    ],
)
def test_content_documents(table, data):
    doc = table.generate()
    assert doc == {"card": "TableCard", "data": data}
    assert list(doc) == ["card", "data"] and list(doc["data"]) == list(data)


def test_document_holds_new_row_lists_and_the_tables_own_values():
    rows, urls, sx, sx_map = [["a", badge]], ["/a"], {"s": 1}, {"cell": {}}
    table = TableCard("t", rows=rows, row_urls=urls, sx=sx, sxMap=sx_map)
    data = table.generate()["data"]
    assert data["rows"] is not rows and data["rows"][0] is not rows[0]
    assert rows == [["a", badge]] and rows[0][1] is badge
    assert data["rowUrls"] is urls and data["sx"] is sx and data["sxMap"] is sx_map


class Shown:
    def __str__(self):
        return "shown"


class Chart:
    """Not a card, but renders itself as one."""

    def generate(self):
        return {"card": "Chart", "data": {"points": [1, 2]}}


class Labelled:
    generate = "not a method"

    def __str__(self):
        return "labelled"


CHART_DOC = {"card": "Chart", "data": {"points": [1, 2]}}


@pytest.mark.parametrize(
    "cell, rendered",
    [
        ("text", "text"),
        (Text("sub"), "sub"),
        (3, 3),
        (2.5, 2.5),
        (True, True),
        (None, None),
        (np.int64(7), 7),
        (np.int8(-2), -2),
        (np.float64(1.5), 1.5),
        (float("nan"), "nan"),
        (float("-inf"), "-inf"),
        (np.float32("inf"), "inf"),
        (np.bool_(False), False),
        (np.str_("numpy text"), "numpy text"),
        (np.datetime64("2024-05-01"), "2024-05-01"),
        (["1", badge, np.int16(4)], ["1", BADGE_DOC, 4]),
        (("a", 1), ["a", 1]),
        ((badge, (np.int8(1), None, [Chart()])), [BADGE_DOC, [1, None, [CHART_DOC]]]),
        ({"k": 1}, {"k": 1}),
        ({"cards": [badge], "when": datetime.date(2024, 5, 1), "raw": b"x"},
         {"cards": [BADGE_DOC], "when": "2024-05-01", "raw": "x"}),
        # Keys that are not text go in as the text of their rendering.
        ({1: "one", None: (2, 3), False: 1.5, datetime.time(9, 30): float("inf"), np.int64(7): b"seven"},
         {"1": "one", "None": [2, 3], "False": 1.5, "09:30:00": "inf", "7": "seven"}),
        ({1: "one", "1": "uno"}, {"1": "uno"}),
        (datetime.date(2024, 5, 1), "2024-05-01"),
        (datetime.datetime(2024, 5, 1, 9, 30), "2024-05-01T09:30:00"),
        (datetime.datetime(2024, 5, 1, tzinfo=datetime.timezone.utc), "2024-05-01T00:00:00+00:00"),
        (datetime.time(9, 30, 15, 500), "09:30:15.000500"),
        (np.datetime64("2024-05-01T09:30"), "2024-05-01T09:30:00"),
        (b"caf\xc3\xa9", "caf\u00e9"),
        (b"bad \xff", "bad \ufffd"),
        (bytearray(b"ab"), "ab"),
        (np.bytes_(b"np"), "np"),
        (Chart(), CHART_DOC),
        (Labelled(), "labelled"),
        (Badge, str(Badge)),
        (frozenset({1}), "frozenset({1})"),
        (decimal.Decimal("1.10"), "1.10"),
        (Shown(), "shown"),
    ],
)
def test_cells_that_are_not_text_or_cards_are_json_values(cell, rendered):
    table = TableCard("t", headers=[[cell]], rows=[[cell]], use_socketio_support=True)
    data = table.generate()["data"]
    assert data["headers"] == [[rendered]] and data["rows"] == [[rendered]]
    got = data["rows"][0][0]
    # Text of any kind is the cell itself; other values become plain JSON types,
    # in the order of the cell (JSON text tells 1 from 1.0 and True).
    assert got is cell if isinstance(cell, str) else type(got) is type(rendered)
    assert json.dumps(got) == json.dumps(rendered)
    assert table.create_add_row_event([cell]).data["row"] == [rendered]
    json.dumps(table.generate(), allow_nan=False)


def test_a_dict_cell_changed_while_it_is_rendered():
    cell = {}

    class Clears:
        def generate(self):
            cell.clear()
            cell["late"] = 1
            return {"card": "Clears"}

    cell.update(first=Clears(), second="b")
    rendered = TableCard("t", rows=[[cell]]).generate()["data"]["rows"][0][0]
    assert rendered == {"first": {"card": "Clears"}, "second": "b"} and cell == {"late": 1}


def test_cell_document_failure_propagates():
    table = TableCard("t", rows=[["a", Broken()]], use_socketio_support=True)
    with pytest.raises(ValueError, match="no document"):
        table.generate()
    with pytest.raises(ValueError, match="no document"):
        table.create_add_row_event(["a", Broken()])


@dataclass
class Grower(Card):
    """A cell that changes the row it sits in while it is rendered."""

    row: list = dataclasses.field(default_factory=list)
    name: str = "grower"

    def generate(self):
        self.row.clear()
        return {"card": "Grower"}


def test_a_cell_changing_its_row_while_rendered():
    row = ["a"]
    grower = Grower(row=row)
    row.extend([grower, "b", "c"])
    assert TableCard("t", rows=[row]).generate()["data"]["rows"] == [["a", {"card": "Grower"}]]


@pytest.fixture
def live():
    return TableCard("tab", rows=[["kept"]], row_urls=["/k"], use_socketio_support=True)


@pytest.mark.parametrize(
    "call, channel, payload",
    [
        (lambda t: t.create_add_row_event(["a", badge]), "qexaddrow_tab", {"row": ["a", BADGE_DOC], "url": None}),
        (lambda t: t.create_add_row_event(row=[], url="/u"), "qexaddrow_tab", {"row": [], "url": "/u"}),
        (lambda t: t.create_insert_row_event(2.0, ["a"]), "qexinsertrow_tab", {"row": ["a"], "url": None, "idx": 2}),
        (lambda t: t.create_insert_row_event(2.9, [badge], "/x"), "qexinsertrow_tab",
         {"row": [BADGE_DOC], "url": "/x", "idx": 2}),
        (lambda t: t.create_insert_row_event(True, []), "qexinsertrow_tab", {"row": [], "url": None, "idx": 1}),
        (lambda t: t.create_del_row_event(0), "qexdelrow_tab", {"idx": 0}),
        (lambda t: t.create_del_row_event(np.int64(-5)), "qexdelrow_tab", {"idx": -5}),
        (lambda t: t.create_del_row_event(99), "qexdelrow_tab", {"idx": 99}),
        (lambda t: t.create_clear_event(), "qexclear_tab", {}),
    ],
)
def test_row_events(live, call, channel, payload):
    before = live.generate()
    event = call(live)
    assert type(event) is SocketIOEvent and event.name == channel
    assert event.data == payload and list(event.data) == list(payload)
    if "idx" in payload:
        assert type(event.data["idx"]) is int
    # Events tell the browser; the table itself is unchanged.
    assert live.generate() == before


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda t: t.create_add_row_event(("a",)), wrong_type("row", "list", "tuple")),
        (lambda t: t.create_add_row_event(None), wrong_type("row", "list", "NoneType")),
        (lambda t: t.create_add_row_event(["a"], url=b"/u"), wrong_type("url", "str", "bytes")),
        (lambda t: t.create_add_row_event(["a"], Text("/u")), wrong_type("url", "str", "Text")),
        (lambda t: t.create_del_row_event("1"), wrong_type("idx", "int", "str")),
        (lambda t: t.create_del_row_event(None), wrong_type("idx", "int", "NoneType")),
        (lambda t: t.create_insert_row_event("0", ["a"]), wrong_type("idx", "int", "str")),
        # The index is converted before the row is tested.
        (lambda t: t.create_insert_row_event("0", "row"), wrong_type("idx", "int", "str")),
        (lambda t: t.create_insert_row_event(0, "row"), wrong_type("row", "list", "str")),
        (lambda t: t.create_insert_row_event(0, [], 5), wrong_type("url", "str", "int")),
        (lambda t: t.create_del_row_event(), "create_del_row_event() missing 1 required positional argument: 'idx'"),
        (lambda t: t.create_clear_event(1), "create_clear_event() takes 1 positional argument but 2 were given"),
    ],
)
def test_rejected_event_arguments(live, call, message):
    with pytest.raises(TypeError) as info:
        call(live)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call",
    [
        lambda t: t.create_add_row_event(["a"]),
        lambda t: t.create_insert_row_event(0, ["a"]),
        lambda t: t.create_del_row_event(0),
        lambda t: t.create_clear_event(),
    ],
)
def test_events_need_a_transport(call):
    with pytest.raises(RuntimeError) as info:
        call(TableCard("t"))
    assert str(info.value) == NO_SUPPORT


def test_supported_events_and_tree_operations():
    table = TableCard("t", rows=[[badge]])
    events = table.get_supported_events()
    assert events == ["addrow", "insertrow", "delrow"]
    events.clear()
    assert table.get_supported_events() == ["addrow", "insertrow", "delrow"]
    assert table.children() == [table] and table.children()[0] is table
    assert table.child_loc == {"t": table}
    table.clear()
    assert table.rows == [[badge]]


def test_subclass_keeps_the_table_tag():
    @dataclass
    class Fancy(TableCard):
        colour: str = "red"

    assert Fancy("f").generate() == {"card": "TableCard", "data": empty_data("f")}


def test_a_list_cell_holding_itself_is_a_recursion_error():
    loop = []
    loop.append(loop)
    table = TableCard("t", rows=[["a", loop]], use_socketio_support=True)
    with pytest.raises(RecursionError):
        table.generate()
    with pytest.raises(RecursionError):
        table.create_add_row_event([loop])
    deep = "x"
    for _ in range(100):
        deep = [deep]
    assert TableCard("t", rows=[[deep]]).generate()["data"]["rows"][0][0] == deep
