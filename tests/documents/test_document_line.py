"""Where generate builds the document itself and where it hands the card to
dataclasses-json: both sides of the line, the plan following class changes,
and failures (cycles, depth) as the library gives them."""
import dataclasses
import datetime
import sys
from typing import Any

import dataclasses_json.api
import pytest
from dataclasses_json import LetterCase, cfg

from zindora.fields.card import Card, InputCard

from document_models import (
    Catching, Holder, Kebab, Leaf, OwnDict, Point, WithMetadata, assert_same, assert_same_outcome, outcome,
    reachable_ids, reference_document, sample_page,
)


class LibraryCalled(Exception):
    pass


@pytest.fixture
def library_refuses(monkeypatch):
    """to_dict() fails loudly: a document that still comes out was built natively."""
    def refuse(obj, encode_json=False):
        raise LibraryCalled(type(obj).__name__)

    monkeypatch.setattr(dataclasses_json.api, "_asdict", refuse)


def test_standard_cards_never_reach_to_dict(library_refuses):
    page = Holder(held_items=[Leaf(leaf_value=Point(1, [2])), {"k": (Leaf(),)}], centrifuge_channel="c")
    assert page.generate() == {
        "card": "Holder",
        "data": {"heldItems": [{"leafValue": {"x_pos": 1, "y_pos": [2]}, "useSocketioSupport": False},
                               {"k": [{"leafValue": None, "useSocketioSupport": False}]}],
                 "centrifugeChannel": "c"},
    }


@pytest.mark.parametrize("make", [
    lambda: WithMetadata(plain_value=1),
    lambda: Kebab(kebab_value=1),
    lambda: Catching(known_value=1),
], ids=["field-metadata", "other-letter-case", "undefined-parameters"])
def test_library_configured_cards_go_through_to_dict(library_refuses, make):
    with pytest.raises(LibraryCalled):
        make().generate()


def test_overridden_to_dict_is_honoured_on_class_and_instance():
    assert OwnDict(some_value=3).generate() == {"card": "OwnDict", "data": {"own": 3}}
    card = Leaf(leaf_value=1)
    card.to_dict = lambda: {"mine": True}
    assert card.generate() == {"card": "Leaf", "data": {"mine": True}}


def test_nested_configured_records_are_converted_by_the_library():
    held = [WithMetadata(plain_value=datetime.date(2024, 1, 1), renamed=1, encoded=b"x"), Kebab(kebab_value=[1])]
    card = Holder(held_items=held)
    assert_same(card.generate(), reference_document(card), frozenset(reachable_ids(card)))


def test_global_encoders_are_applied(monkeypatch):
    monkeypatch.setitem(cfg.global_config.encoders, datetime.date, lambda d: d.isoformat())
    monkeypatch.setitem(cfg.global_config.encoders, Any, lambda v: ["encoded", v])
    card = Holder(held_items=[datetime.date(2024, 5, 6)], centrifuge_channel=None)
    doc = card.generate()
    assert doc == reference_document(card)
    assert doc["data"]["heldItems"] == ["2024-05-06"]


def test_the_plan_follows_changes_of_the_class():
    @dataclasses.dataclass
    class Changing(Card):
        first_value: int = 1

    assert Changing().generate()["data"] == {"firstValue": 1}
    Changing.dataclass_json_config = {"letter_case": LetterCase.SNAKE}
    assert Changing().generate()["data"] == {"first_value": 1}
    Changing.to_dict = lambda self, encode_json=False: {"replaced": True}
    assert Changing().generate()["data"] == {"replaced": True}
    del Changing.to_dict
    del Changing.dataclass_json_config
    assert Changing().generate()["data"] == {"firstValue": 1}


def test_a_base_class_change_reaches_its_subclasses():
    @dataclasses.dataclass
    class Base(Card):
        base_value: int = 1

    @dataclasses.dataclass
    class Derived(Base):
        more_value: int = 2

    assert Derived().generate()["data"] == {"baseValue": 1, "moreValue": 2}
    Base.dataclass_json_config = None
    assert Derived().generate()["data"] == {"base_value": 1, "more_value": 2}


@pytest.mark.parametrize("make", [
    lambda: (lambda c: (c.held_items.append(c), c)[1])(Holder()),
    lambda: (lambda l: (l.append(l), Holder(held_items=l))[1])([]),
    lambda: (lambda d: (d.__setitem__("me", d), Leaf(leaf_value=d))[1])({}),
], ids=["card-in-itself", "list-in-itself", "dict-in-itself"])
def test_cycles_fail_as_the_library_fails(make):
    card = make()
    want = outcome(lambda: reference_document(card))
    assert want[:2] == ("error", RecursionError)
    got = outcome(card.generate)
    assert got[:2] == want[:2]


@pytest.mark.parametrize("depth", [50, sys.getrecursionlimit() // 4 + 5, sys.getrecursionlimit() * 2])
def test_deep_trees_behave_as_in_the_library(depth):
    value: Any = "bottom"
    for _ in range(depth):
        value = [value]
    card = Leaf(leaf_value=value)
    assert_same_outcome(outcome(card.generate), outcome(lambda: reference_document(card)))


def test_no_record_class_in_the_chain_raises_stop_iteration():
    class Bare(InputCard):
        pass

    for card in (Card(), InputCard(), Bare()):
        with pytest.raises(StopIteration):
            card.generate()


def test_undecorated_subclass_uses_its_dataclass_ancestor():
    from document_models import Undecorated

    assert Undecorated(leaf_value=1).generate() == {"card": "Leaf",
                                                   "data": {"leafValue": 1, "useSocketioSupport": False}}


def test_copies_are_new_and_atoms_shared():
    when = datetime.datetime(2024, 1, 1)
    inner = [when]
    card = Leaf(leaf_value={"list": inner, "tuple": (1,), "set": {2}})
    data = card.generate()["data"]["leafValue"]
    assert data["list"] is not inner and data["list"][0] == when and data["list"][0] is not when
    assert data == {"list": [when], "tuple": [1], "set": [2]}
    assert card.generate()["data"]["leafValue"] is not data


def test_a_large_page_is_the_same_document():
    page = sample_page(300)
    assert_same(page.generate(), reference_document(page), frozenset(reachable_ids(page)))
