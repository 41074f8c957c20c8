"""Child mappings and lookups by name and by custom card type."""
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any

import pytest

from zindora.fields.card import Card

from card_models import Board, Live, MoodyNote, Note, PlainNote, sample_board


def test_mappings_of_a_card_tree():
    board = sample_board()
    first, count, live, inner = board.items
    mood = inner.items[0]
    assert list(board.get_child_mapping().items()) == [
        ("board", board), ("first", first), ("count", count), ("live", live), ("inner", inner), ("mood", mood),
    ]
    assert board.get_child_type_mapping() == {MoodyNote: mood}
    inputs = [("first", first), ("count", count), ("mood", mood)]
    assert list(board.get_input_child_mapping().items()) == inputs
    assert list(board.get_legacy_input_child_mapping().items()) == inputs
    loc = board.child_loc
    assert list(loc.items()) == list(board.get_child_mapping().items()) + [(MoodyNote, mood)]
    assert list(board.input_child_loc.items()) == inputs
    # Values are the cards themselves, and every call builds new dictionaries.
    assert loc["first"] is first and board.child_loc is not loc
    assert board.get_child_by_name("inner") is inner
    assert board.get_child_by_name("nobody") is None
    assert board.get_input_child_by_name("count") is count
    assert board.get_input_child_by_name("live") is None
    with pytest.raises(KeyError):
        loc["nobody"]


def test_leaf_finds_itself():
    note = Note(name="solo")
    assert note.get_child_by_name("solo") is note
    assert note.child_loc == {"solo": note}
    mood = MoodyNote(name="m")
    assert list(mood.child_loc.items()) == [("m", mood), (MoodyNote, mood)]
    assert mood.get_child_by_name("m") is mood


def test_duplicate_names_keep_first_position_and_last_card():
    a, b, c = Note(name="x"), Note(name="y"), Note(name="x")
    board = Board(name="b", items=[a, b, c])
    for mapping in (board.get_child_mapping(), board.get_input_child_mapping(), board.child_loc):
        names = [k for k in mapping if isinstance(k, str)]
        assert names[-2:] == ["x", "y"] and mapping["x"] is c


@dataclass
class Anonymous(Card):
    value: int = 0


@dataclass
class AnonymousMood(Note):
    pass


class Unnamed(MoodyNote):
    """A custom card type whose instances have no name attribute."""

    def __getattribute__(self, attr: str) -> Any:
        if attr == "name":
            raise AttributeError(attr)
        return super().__getattribute__(attr)


def test_which_children_count():
    none_named = Note(name=None)
    nameless_input = Unnamed()
    anon = Anonymous()
    live = Live(name="live")
    board = Board(name="b", items=[none_named, Note(name=None), anon, nameless_input, live])
    names = board.get_child_mapping()
    assert list(names) == ["b", None, "live"] and names[None] is board.items[1]
    assert board.child_loc[None] is board.items[1]
    assert board.get_child_type_mapping() == {Unnamed: nameless_input}
    assert board.child_loc[Unnamed] is nameless_input
    assert list(board.get_input_child_mapping()) == [None]
    assert "live" in board.child_loc and "live" not in board.input_child_loc


def test_type_key_wins_over_a_name_holding_the_class():
    mood = MoodyNote(name="m")
    other = MoodyNote(name=MoodyNote)
    board = Board(name="b", items=[other, mood])
    loc = board.child_loc
    assert list(loc)[:2] == ["b", MoodyNote] and loc[MoodyNote] is mood


def test_lookups_follow_the_tree_at_call_time():
    board = Board(name="b")
    assert board.get_child_by_name("late") is None
    late = Note(name="late")
    board.items.append(late)
    assert board.get_child_by_name("late") is late
    late.name = "renamed"
    assert board.get_child_by_name("late") is None
    assert board.get_input_child_by_name("renamed") is late


def test_overrides_take_effect_everywhere():
    class Routed(Board):
        def get_legacy_input_child_mapping(self):
            return {"legacy": self.items[0]}

        def get_child_type_mapping(self):
            return {PlainNote: self.items[1]}

    first, second = Note(name="a"), PlainNote(name="p")
    routed = Routed(name="r", items=[first, second])
    assert routed.input_child_loc == {"legacy": first}
    assert routed.get_input_child_by_name("legacy") is first
    assert routed.get_input_child_mapping() == {"a": first, "p": second}
    assert routed.child_loc[PlainNote] is second


@pytest.mark.parametrize(
    "names, types, message",
    [
        (OrderedDict(a=1), {}, "Expected dict, got collections.OrderedDict"),
        (None, None, None),
    ],
)
def test_child_loc_checks_its_result(names, types, message):
    class Odd(Board):
        def get_child_mapping(self):
            return names

        def get_child_type_mapping(self):
            return types

    if message is None:
        with pytest.raises(TypeError):  # None | None fails in the union itself
            Odd().child_loc
        return
    with pytest.raises(TypeError) as err:
        Odd().child_loc
    assert str(err.value) == message


@pytest.mark.parametrize("result, message", [([1], "Expected dict, got list"), (None, None)])
def test_input_child_loc_checks_its_result(result, message):
    class Odd(Board):
        def get_legacy_input_child_mapping(self):
            return result

    if message is None:
        assert Odd().input_child_loc is None
        return
    with pytest.raises(TypeError) as err:
        Odd().input_child_loc
    assert str(err.value) == message


class Text(str):
    pass


@pytest.mark.parametrize("method", ["get_child_by_name", "get_input_child_by_name"])
@pytest.mark.parametrize("name, got", [(None, "NoneType"), (3, "int"), (b"x", "bytes"), (Text("count"), "Text")])
def test_lookup_names_must_be_text(method, name, got):
    with pytest.raises(TypeError) as err:
        getattr(sample_board(), method)(name)
    assert str(err.value) == f"Argument 'name' has incorrect type (expected str, got {got})"


def test_errors_propagate():
    class Exploding(Note):
        def __getattribute__(self, attr):
            if attr == "name":
                raise LookupError("name lookup")
            return super().__getattribute__(attr)

    with pytest.raises(LookupError):
        Board(name="b", items=[Exploding()]).get_child_mapping()
    with pytest.raises(TypeError):  # unhashable name
        Board(name="b", items=[Note(name=["x"])]).get_input_child_mapping()

    class FailingChildren(Board):
        def children(self):
            raise RuntimeError("no children")

    with pytest.raises(RuntimeError, match="no children"):
        FailingChildren().child_loc
