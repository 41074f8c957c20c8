"""BoxCard and MotionBoxCard as records: their fields and their content documents."""
import dataclasses
import inspect
import sys
import typing

import pytest

from zindora.fields.card import Card
from zindora.fields.containers import box, pravine
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.pravine import MotionBoxCard

from box_models import Leaf, leaf_doc, ordered


@dataclasses.dataclass
class TaggedBox(BoxCard):
    tag: str = "t"


class PlainMotion(MotionBoxCard):
    pass


def box_data(name=None, url=None, sx=None):
    return {"name": name, "url": url, "sx": {} if sx is None else sx}


def motion_data(name=None, sx=None, socketio=False, centrifuge=False, channel=None):
    return {"name": name, "sx": {} if sx is None else sx, "useSocketioSupport": socketio,
            "useCentrifugeSupport": centrifuge, "centrifugeChannel": channel}


DOCUMENTS = [
    ("box defaults", lambda: BoxCard(Leaf()),
     {"card": "BoxCard", "content": leaf_doc(), "data": box_data()}),
    ("box by position", lambda: BoxCard(Leaf("hi"), "b", "/next", {"color": "red"}),
     {"card": "BoxCard", "content": leaf_doc("hi"), "data": box_data("b", "/next", {"color": "red"})}),
    ("box without style", lambda: BoxCard(Leaf(), sx=None),
     {"card": "BoxCard", "content": leaf_doc(), "data": {"name": None, "url": None, "sx": None}}),
    ("motion defaults", lambda: MotionBoxCard(Leaf()),
     {"card": "MotionBoxCard", "content": leaf_doc(), "data": motion_data()}),
    ("motion by position", lambda: MotionBoxCard(Leaf(), "m", {"p": 1}, True, 1, "live"),
     {"card": "MotionBoxCard", "content": leaf_doc(), "data": motion_data("m", {"p": 1}, True, 1, "live")}),
    ("box in a motion box", lambda: MotionBoxCard(BoxCard(Leaf(name=None), url="u"), name="m"),
     {"card": "MotionBoxCard",
      "content": {"card": "BoxCard", "content": leaf_doc(name=None), "data": box_data(url="u")},
      "data": motion_data("m")}),
    ("subclass keeps the tag", lambda: TaggedBox(Leaf(), tag="x"),
     {"card": "BoxCard", "content": leaf_doc(), "data": box_data()}),
    ("plain subclass keeps the tag", lambda: PlainMotion(Leaf()),
     {"card": "MotionBoxCard", "content": leaf_doc(), "data": motion_data()}),
]


@pytest.mark.parametrize("make, expected", [c[1:] for c in DOCUMENTS], ids=[c[0] for c in DOCUMENTS])
def test_documents(make, expected):
    assert ordered(make().generate()) == ordered(expected)


def test_values_are_placed_without_copy():
    style, child_doc = {"a": [1]}, {"card": "Any"}

    class Child:
        def generate(self):
            return child_doc

    doc = BoxCard(Child(), name="b", sx=style).generate()
    assert doc["data"]["sx"] is style and doc["content"] is child_doc
    assert doc is not BoxCard(Child()).generate()


@pytest.mark.parametrize("cls", [BoxCard, MotionBoxCard])
def test_child_document_is_made_before_the_fields_are_read(cls):
    class Renaming:
        def generate(self):
            card.name, card.sx = "late", {"late": True}
            return {}

    card = cls(Renaming(), name="early")
    data = card.generate()["data"]
    assert (data["name"], data["sx"]) == ("late", {"late": True})


@pytest.mark.parametrize("cls", [BoxCard, MotionBoxCard])
def test_child_errors_propagate(cls):
    with pytest.raises(AttributeError):
        cls(object()).generate()

    class Failing:
        def generate(self):
            raise KeyError("inner")

    with pytest.raises(KeyError, match="inner"):
        cls(Failing()).generate()
    with pytest.raises(TypeError):
        cls(Leaf()).generate(1)


@pytest.mark.parametrize("cls, fields", [
    (BoxCard, [("child", "Card", "required"), ("name", "Optional[str]", None), ("url", "Optional[str]", None),
               ("sx", "Optional[dict]", dict)]),
    (MotionBoxCard, [("child", "Card", "required"), ("name", "Optional[str]", None), ("sx", "Optional[dict]", dict),
                     ("use_socketio_support", "bool", False), ("use_centrifuge_support", "bool", False),
                     ("centrifuge_channel", "Optional[str]", None)]),
])
def test_record_fields(cls, fields):
    assert dataclasses.is_dataclass(cls) and issubclass(cls, Card)
    found = []
    for f in dataclasses.fields(cls):
        if f.default_factory is not dataclasses.MISSING:
            default = f.default_factory
        elif f.default is dataclasses.MISSING:
            default = "required"
        else:
            default = f.default
        found.append((f.name, f.type, default))
    assert found == fields
    assert cls.__annotations__ == {name: text for name, text, _ in fields}
    assert list(inspect.signature(cls).parameters) == [name for name, _, _ in fields]
    hints = typing.get_type_hints(cls)
    assert hints["child"] is Card and hints["name"] == typing.Optional[str]


@pytest.mark.parametrize("cls", [BoxCard, MotionBoxCard])
def test_style_is_fresh_per_instance_and_stored_as_given(cls):
    first, second = cls(Leaf()), cls(Leaf())
    assert first.sx == {} and first.sx is not second.sx
    marker = object()
    assert cls(marker, name=7, sx=marker).sx is marker


def test_equality_is_the_records():
    assert BoxCard(Leaf(), name="a") == BoxCard(Leaf(), name="a")
    assert BoxCard(Leaf(), name="a") != BoxCard(Leaf(), name="b")
    assert MotionBoxCard(Leaf()) != BoxCard(Leaf())


@pytest.mark.parametrize("cls, methods", [
    (BoxCard, ["generate", "children", "clear", "__repr__"]),
    (MotionBoxCard, ["get_supported_events", "create_shake_event", "generate", "children", "clear", "__repr__"]),
])
def test_methods_in_class_body_order(cls, methods):
    own = [name for name, value in vars(cls).items() if callable(value) and name in methods]
    assert own == methods
    assert cls.__repr__ is vars(cls)["__repr__"]


@pytest.mark.parametrize("module, cls", [(box, BoxCard), (pravine, MotionBoxCard)])
def test_module_namespace(module, cls):
    assert module.dataclass is dataclasses.dataclass and module.field is dataclasses.field
    assert module.Optional is typing.Optional and module.Card is Card
    assert cls.__module__ == module.__name__ and sys.modules[module.__name__] is module
    assert cls.__qualname__ == cls.__name__


@pytest.mark.parametrize("cls, words", [
    (BoxCard, ["child", "name", "url", "sx", "CSSProperties"]),
    (MotionBoxCard, ["shake", "get_supported_events", "create_shake_event", "generate", "children", "clear",
                     "__repr__", "centrifuge_channel"]),
])
def test_docstrings_describe_the_card(cls, words):
    doc = cls.__doc__
    assert doc.startswith("\n") and not doc.startswith(cls.__name__ + "(")
    for word in words:
        assert word in doc
