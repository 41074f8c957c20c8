"""The card tree through boxes: children(), child lookup, clear() and repr."""
import pytest

from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.pravine import MotionBoxCard

from box_models import Leaf, Recorder

BOXES = [BoxCard, MotionBoxCard]


def tree(outer_name, inner_name, outer=BoxCard, inner=MotionBoxCard):
    leaf = Leaf()
    inner_box = inner(leaf, name=inner_name)
    return outer(inner_box, name=outer_name), inner_box, leaf


@pytest.mark.parametrize("outer_name, inner_name, expected", [
    (None, None, ["leaf"]),
    ("out", None, ["outer", "leaf"]),
    (None, "in", ["inner", "leaf"]),
    ("out", "in", ["outer", "inner", "leaf"]),
    ("", 0, ["outer", "inner", "leaf"]),  # only None keeps a box out
])
@pytest.mark.parametrize("outer, inner", [(BoxCard, MotionBoxCard), (MotionBoxCard, BoxCard)])
def test_children_flatten_nested_boxes(outer_name, inner_name, expected, outer, inner):
    outer_box, inner_box, leaf = tree(outer_name, inner_name, outer, inner)
    by_role = {"outer": outer_box, "inner": inner_box, "leaf": leaf}
    found = outer_box.children()
    assert len(found) == len(expected)
    assert all(a is by_role[b] for a, b in zip(found, expected))
    assert found is not outer_box.children()


@pytest.mark.parametrize("cls", BOXES)
def test_children_need_a_list_from_the_child(cls):
    class TupleChildren:
        def children(self):
            return (self,)

    with pytest.raises(TypeError):
        cls(TupleChildren(), name="b").children()
    with pytest.raises(AttributeError):
        cls(object()).children()


@pytest.mark.parametrize("cls", BOXES)
def test_child_lookup_sees_named_boxes_only(cls):
    named = cls(Leaf(name="inside"), name="outside")
    assert set(named.child_loc) >= {"outside", "inside"}
    assert named.child_loc["outside"] is named
    unnamed = cls(Leaf(name="inside"))
    assert unnamed.child_loc["inside"] is unnamed.child
    assert None not in unnamed.child_loc


@pytest.mark.parametrize("outer, inner", [(BoxCard, BoxCard), (MotionBoxCard, BoxCard), (BoxCard, MotionBoxCard)])
def test_clear_reaches_the_innermost_card_once(outer, inner):
    rec = Recorder()
    card = outer(inner(rec, name="i", sx={"a": 1}), name="o")
    assert card.clear() is None
    assert rec.cleared == [1]
    assert card.name == "o" and card.child.sx == {"a": 1}


@pytest.mark.parametrize("cls", BOXES)
def test_clear_errors_propagate(cls):
    with pytest.raises(AttributeError):
        cls(object()).clear()


LEAF_REPR = "Leaf(text='', name='leaf')"


@pytest.mark.parametrize("make, expected", [
    (lambda: BoxCard(Leaf()), f"Box({LEAF_REPR})"),
    (lambda: BoxCard(Leaf(), name="n", url="/u", sx={"a": 1}), f"Box({LEAF_REPR})"),
    (lambda: MotionBoxCard(Leaf(), name="n", use_socketio_support=True), f"MotionBoxCard({LEAF_REPR})"),
    (lambda: BoxCard(MotionBoxCard(Leaf())), f"Box(MotionBoxCard({LEAF_REPR}))"),
    (lambda: BoxCard("text"), "Box('text')"),
    (lambda: MotionBoxCard((1, 2)), "MotionBoxCard((1, 2))"),
])
def test_repr_shows_only_the_child(make, expected):
    assert repr(make()) == expected


def test_supported_events():
    assert BoxCard(Leaf()).get_supported_events() == []
    motion = MotionBoxCard(Leaf())
    first = motion.get_supported_events()
    assert first == ["shake"] and first is not motion.get_supported_events()
    first.append("x")
    assert motion.get_supported_events() == ["shake"]


@pytest.mark.parametrize("operation", [
    lambda c: c.children(),
    lambda c: c.generate(),
    lambda c: c.clear(),
    repr,
])
def test_a_box_holding_itself_raises_recursion_error(operation):
    outer = BoxCard(None, name="o")
    outer.child = MotionBoxCard(outer, name="m")
    with pytest.raises(RecursionError):
        operation(outer)


def test_deep_chains_of_boxes_work():
    card = Leaf()
    for depth in range(200):
        card = (BoxCard if depth % 2 else MotionBoxCard)(card, name=f"b{depth}")
    assert len(card.children()) == 201
    doc = card.generate()
    for _ in range(200):
        doc = doc["content"]
    assert doc == {"card": "Leaf", "data": {"text": "", "name": "leaf"}}
