"""FABCard: the record, its content document with the held cards' documents
under "content", and a card tree that stops at the button."""
import inspect
import typing
from dataclasses import MISSING, dataclass, fields, is_dataclass
from typing import Optional

import pytest

import zindora.fields.containers.fab as fab
from zindora.fields.card import Card
from zindora.fields.containers.fab import FABCard

DEFAULT_DATA = {"name": None, "position": "bottom-left", "positionPadding": 16, "iconUrl": None,
                "sxMap": {"button": {}, "content": {}, "container": {}}}


@dataclass
class Leaf(Card):
    name: Optional[str] = "leaf"
    use_socketio_support: bool = True


class Broken(Card):
    def generate(self):
        raise ValueError("cannot render")


def test_record_fields_in_order():
    assert is_dataclass(FABCard) and issubclass(FABCard, Card)
    declared = [(f.name, f.type, f.default) for f in fields(FABCard)]
    assert declared == [
        ("fields", "List[Card]", MISSING),
        ("position", "Literal['top-left', 'top-right', 'bottom-left', 'bottom-right']", "bottom-left"),
        ("position_padding", "int | str", 16),
        ("icon_url", "Optional[str]", None),
        ("sx_map", "Dict[Literal['button', 'content', 'container'], Any]", MISSING),
        ("name", "Optional[str]", None),
    ]
    hints = typing.get_type_hints(FABCard)
    assert hints["fields"] == typing.List[Card]
    assert hints["position"] == typing.Literal["top-left", "top-right", "bottom-left", "bottom-right"]
    assert hints["sx_map"] == typing.Dict[typing.Literal["button", "content", "container"], typing.Any]
    assert [n for n in vars(fab) if not n.startswith("_")] == [
        "dataclass", "field", "Any", "Dict", "List", "Literal", "Optional", "Card", "FABCard"]
    assert FABCard.__doc__ == "FABCard" + str(inspect.signature(FABCard)).replace(" -> None", "")
    assert [n for n, v in vars(FABCard).items() if callable(v) and not n.startswith("_")] == ["generate"]
    assert str(inspect.signature(FABCard.generate)) == "(self) -> 'dict'"
    with pytest.raises(TypeError):
        FABCard([]).generate(1)
    assert not hasattr(FABCard([]), "use_socketio_support")


def test_empty_button_document():
    doc = FABCard([]).generate()
    assert doc == {"card": "FABCard", "content": [], "data": DEFAULT_DATA}
    assert list(doc) == ["card", "content", "data"]
    assert list(doc["data"]) == list(DEFAULT_DATA)
    assert list(doc["data"]["sxMap"]) == ["button", "content", "container"]


def test_content_in_order_with_nested_buttons():
    a, b = Leaf("a"), Leaf("b")
    inner = FABCard([b], position="top-right", name="inner")
    outer = FABCard([a, inner, a], "top-left", "2rem", "icon.svg", {"button": {"color": "red"}}, "outer")
    doc = outer.generate()
    assert doc["content"] == [a.generate(), inner.generate(), a.generate()]
    assert doc["content"][1]["content"] == [b.generate()]
    assert doc["data"] == {"name": "outer", "position": "top-left", "positionPadding": "2rem",
                           "iconUrl": "icon.svg", "sxMap": {"button": {"color": "red"}}}
    assert doc["data"]["sxMap"] is outer.sx_map


@pytest.mark.parametrize("position, padding", [("middle", 0), ("top-left", "8px"), (None, 2.5)])
def test_values_sent_unchanged(position, padding):
    data = FABCard([], position=position, position_padding=padding).generate()["data"]
    assert (data["position"], data["positionPadding"]) == (position, padding)


def test_any_iterable_of_cards_and_fixed_tag():
    cards = [Leaf("x"), Leaf("y")]
    assert FABCard(iter(cards)).generate()["content"] == [c.generate() for c in cards]
    assert FABCard(tuple(cards)).generate()["content"] == [c.generate() for c in cards]

    @dataclass
    class MyFab(FABCard):
        extra: int = 0

    assert MyFab([]).generate()["card"] == "FABCard"


def test_default_style_maps_are_fresh():
    one, two = FABCard([]), FABCard([])
    assert one.sx_map is not two.sx_map
    assert all(one.sx_map[k] is not two.sx_map[k] for k in ("button", "content", "container"))
    one.sx_map["button"]["color"] = "red"
    assert two.sx_map == {"button": {}, "content": {}, "container": {}}


class Watching(Card):
    """Records the moment its document is made."""

    def __init__(self, log):
        self.log = log

    def generate(self):
        self.log.append("card")
        return {}


class WatchedFab(FABCard):
    def __getattribute__(self, name):
        if name in ("name", "position", "position_padding", "icon_url", "sx_map"):
            object.__getattribute__(self, "fields")[0].log.append(name)
        return object.__getattribute__(self, name)


def test_held_cards_rendered_before_data_read():
    log = []
    WatchedFab([Watching(log)]).generate()
    assert log == ["card", "name", "position", "position_padding", "icon_url", "sx_map"]


@pytest.mark.parametrize("held, error, message", [
    ([Leaf(), Broken()], ValueError, "cannot render"),
    (3, TypeError, "not iterable"),
    ([object()], AttributeError, "generate"),
])
def test_failures_propagate(held, error, message):
    with pytest.raises(error, match=message):
        FABCard(held).generate()


def test_children_is_the_button_alone():
    held = [Leaf("a"), Leaf("b")]
    button = FABCard(held, name="fab")
    assert button.children() == [button] and button.children()[0] is button
    assert "a" not in button.child_loc
    assert button.get_supported_events() == []
    with pytest.raises(RuntimeError, match=r"missing name|Required socketio support"):
        button.create_event("x")
