"""URLBasedModalCard: the record, its content document with the map's cards
nested inside "data", the card tree through the map, and its two events."""
import inspect
import typing
from dataclasses import MISSING, dataclass, fields, is_dataclass
from typing import List, Optional

import pytest

import zindora.fields.common.veldrape as veldrape
from zindora.fields.card import Card
from zindora.fields.common.veldrape import URLBasedModalCard
from zindora.sigrune import SocketIOEvent


@dataclass
class Leaf(Card):
    name: Optional[str] = "leaf"
    text: str = ""


@dataclass
class Wrapper(Card):
    """Lists what it wraps but not itself, as a compiled card does."""

    inner: Optional[Card] = None

    def children(self) -> List[Card]:
        return self.inner.children()


@dataclass
class TupleChildren(Card):
    def children(self):
        return (self,)


@dataclass
class Grower(Card):
    """Adds an entry to the map it sits in while it is walked."""

    target: Optional[dict] = None

    def generate(self):
        self.target["late"] = Leaf()
        return {}

    def children(self):
        self.target["late"] = Leaf()
        return [self]


def test_record_fields_in_order():
    assert is_dataclass(URLBasedModalCard) and issubclass(URLBasedModalCard, Card)
    declared = [(f.name, f.type, f.default, f.default_factory) for f in fields(URLBasedModalCard)]
    assert declared == [
        ("name", "str", MISSING, MISSING),
        ("target_key", "str", MISSING, MISSING),
        ("content_map", "Dict[str, Card]", MISSING, dict),
        ("force_key", "Optional[str]", None, MISSING),
        ("use_socketio_support", "bool", False, MISSING),
        ("use_centrifuge_support", "bool", False, MISSING),
        ("use_mitt_support", "bool", False, MISSING),
        ("centrifuge_channel", "Optional[str]", None, MISSING),
    ]
    hints = typing.get_type_hints(URLBasedModalCard)
    assert hints["content_map"] == typing.Dict[str, Card]
    assert hints["force_key"] == Optional[str]
    # No documentation text of its own: the record decorator's one.
    assert URLBasedModalCard.__doc__.startswith("URLBasedModalCard(name: 'str', target_key: 'str', content_map:")
    assert URLBasedModalCard.__module__ == "zindora.fields.common.veldrape"
    assert veldrape.Card is Card


def test_members_and_signatures():
    own = [n for n, v in vars(URLBasedModalCard).items() if callable(v) and not n.startswith("_")]
    assert own == ["generate", "children", "create_open_modal_event", "create_close_modal_event"]
    sigs = {n: str(inspect.signature(getattr(URLBasedModalCard, n))) for n in own}
    assert sigs == {
        "generate": "(self) -> 'dict'",
        "children": "(self) -> 'list'",
        "create_open_modal_event": "(self, modal_name: 'str')",
        "create_close_modal_event": "(self)",
    }
    for n in own:
        assert getattr(URLBasedModalCard, n).__doc__ is None
    m = URLBasedModalCard("m", "t")
    for call in (lambda: m.generate(1), lambda: m.children(x=1), lambda: m.create_close_modal_event(1),
                 lambda: m.create_open_modal_event()):
        with pytest.raises(TypeError):
            call()


def test_document_nests_map_cards_in_order():
    inner = URLBasedModalCard("inner", "k2", {"x": Leaf("x")}, force_key="f", centrifuge_channel="ch",
                              use_centrifuge_support=True)
    a, b = Leaf("a", "A"), Leaf("b", "B")
    m = URLBasedModalCard("modal", "target", {"b_one": b, "a_two": a, "nested": inner}, use_socketio_support=True)
    doc = m.generate()
    assert doc == {"card": "URLBasedModalCard", "data": {
        "name": "modal", "targetKey": "target", "forceKey": None,
        "contentMap": {
            "b_one": {"card": "Leaf", "data": {"name": "b", "text": "B"}},
            "a_two": {"card": "Leaf", "data": {"name": "a", "text": "A"}},
            "nested": {"card": "URLBasedModalCard", "data": {
                "name": "inner", "targetKey": "k2", "forceKey": "f",
                "contentMap": {"x": {"card": "Leaf", "data": {"name": "x", "text": ""}}},
                "useSocketioSupport": False, "useCentrifugeSupport": True, "useMittSupport": False,
                "centrifugeChannel": "ch"}},
        },
        "useSocketioSupport": True, "useCentrifugeSupport": False, "useMittSupport": False,
        "centrifugeChannel": None}}
    assert list(doc) == ["card", "data"]
    assert list(doc["data"]) == ["name", "targetKey", "forceKey", "contentMap", "useSocketioSupport",
                                 "useCentrifugeSupport", "useMittSupport", "centrifugeChannel"]
    assert list(doc["data"]["contentMap"]) == ["b_one", "a_two", "nested"]


def test_values_placed_unchanged_and_map_fresh_per_card():
    target = object()
    m = URLBasedModalCard("m", target, force_key=["k"])
    data = m.generate()["data"]
    assert data["targetKey"] is target and data["forceKey"] is m.force_key
    assert data["contentMap"] == {} and data["contentMap"] is not m.content_map
    other = URLBasedModalCard("n", "t")
    assert m.content_map is not other.content_map
    m.content_map["x"] = Leaf()
    assert other.content_map == {}


def test_children_walks_the_map():
    c1, c2, c3 = Leaf("c1"), Leaf("c2"), Leaf("c3")
    inner = URLBasedModalCard("inner", "t", {"x": c2, "y": c3})
    wrapped = Wrapper(inner=c1)
    outer = URLBasedModalCard("outer", "t", {"w": wrapped, "in": inner, "again": c3})
    found = outer.children()
    assert [id(c) for c in found] == [id(c) for c in (outer, c1, inner, c2, c3, c3)]
    assert URLBasedModalCard("m", "t").children() == [URLBasedModalCard("m", "t")]
    # The card model's lookups see inside the modal.
    assert outer.child_loc["c2"] is c2
    assert outer.get_child_by_name("inner") is inner


@pytest.mark.parametrize("content_map, error, message", [
    (None, AttributeError, "values"),
    ({"bad": object()}, AttributeError, "children"),
    ({"t": TupleChildren()}, TypeError, "can only concatenate list"),
])
def test_children_errors(content_map, error, message):
    with pytest.raises(error, match=message):
        URLBasedModalCard("m", "t", content_map).children()


def test_generate_errors():
    with pytest.raises(AttributeError):
        URLBasedModalCard("m", "t", None).generate()
    with pytest.raises(AttributeError):
        URLBasedModalCard("m", "t", {"x": 3}).generate()


@pytest.mark.parametrize("operation", ["generate", "children"])
def test_map_changing_while_walked(operation):
    content_map = {}
    content_map["g"] = Grower(target=content_map)
    m = URLBasedModalCard("m", "t", content_map)
    with pytest.raises(RuntimeError, match="dictionary changed size during iteration"):
        getattr(m, operation)()


@pytest.mark.parametrize("flag", ["use_socketio_support", "use_centrifuge_support", "use_mitt_support"])
def test_events(flag):
    m = URLBasedModalCard("dlg", "t", **{flag: True})
    opened = m.create_open_modal_event("settings")
    assert isinstance(opened, SocketIOEvent)
    assert (opened.name, opened.data) == ("qexopenModal_dlg", {"modalName": "settings"})
    closed = m.create_close_modal_event()
    assert (closed.name, closed.data) == ("qexcloseModal_dlg", {})
    assert m.get_supported_events() == []


class Text(str):
    pass


@pytest.mark.parametrize("value, got", [(None, "NoneType"), (3, "int"), (Text("x"), "Text"), (b"x", "bytes")])
def test_open_event_takes_exactly_text(value, got):
    m = URLBasedModalCard("dlg", "t", use_socketio_support=True)
    message = f"Argument 'modal_name' has incorrect type (expected str, got {got})"
    with pytest.raises(TypeError) as caught:
        m.create_open_modal_event(value)
    assert str(caught.value) == message
    # The check comes before the card's own: a card without support says the same.
    with pytest.raises(TypeError, match="modal_name"):
        URLBasedModalCard("dlg", "t").create_open_modal_event(value)


@pytest.mark.parametrize("call", [lambda m: m.create_open_modal_event("x"), lambda m: m.create_close_modal_event()])
def test_events_refused_without_support(call):
    with pytest.raises(RuntimeError, match=r"^Required socketio support"):
        call(URLBasedModalCard("dlg", "t"))


def test_event_with_name_none_uses_its_text():
    m = URLBasedModalCard(None, "t", use_mitt_support=True)
    assert m.create_close_modal_event().name == "qexcloseModal_None"
