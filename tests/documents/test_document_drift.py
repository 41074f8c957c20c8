"""The plan a card class's documents are built from is remembered; everything
it read outside the class object can change without the class changing. After
each such change generate() still answers what to_dict() answers."""
import dataclasses
from collections.abc import Collection, Mapping
from types import MappingProxyType
from typing import Any

import dataclasses_json.api
import pytest
from dataclasses_json import LetterCase, config

from zindora.fields.card import Card

from document_models import Holder, assert_same, reachable_ids, reference_document


class Bag:
    """Reads like a mapping, but is one only once registered."""

    def __init__(self):
        self.pairs = {"k": 1}

    def items(self):
        return self.pairs.items()

    def __getitem__(self, key):
        return self.pairs[key]

    def __iter__(self):
        return iter(self.pairs)

    def __len__(self):
        return len(self.pairs)


class Row:
    """Sized and iterable, but a collection only once registered (no __contains__)."""

    def __init__(self):
        self.cells = [1, 2]

    def __iter__(self):
        return iter(self.cells)

    def __len__(self):
        return len(self.cells)


@dataclasses.dataclass
class Spare:
    spare_value: Any = None


@dataclasses.dataclass
class Scene:
    """What each case works on: a card class made for the case, the metadata
    mapping its first field was declared with, and a card of it."""

    cls: type
    meta: dict
    card: Any

    @property
    def table(self):
        return self.cls.__dataclass_fields__


def make_scene(first_value=None):
    meta = {"note": "kept by the declaring code"}

    @dataclasses.dataclass
    class Drifting(Card):
        first_value: Any = dataclasses.field(default=None, metadata=meta)
        second_value: Any = 2

    return Scene(Drifting, meta, Drifting(first_value=first_value))


def renamed_in_place(s, monkeypatch):
    s.meta.update(config(field_name="renamed"))


def renamed_in_place_same_size(s, monkeypatch):
    s.meta.clear()
    s.meta.update(config(field_name="renamed"))


def metadata_replaced(s, monkeypatch):
    s.table["first_value"].metadata = MappingProxyType(config(encoder=repr))


def field_removed(s, monkeypatch):
    del s.table["second_value"]


def field_added(s, monkeypatch):
    s.table["spare_value"] = Spare.__dataclass_fields__["spare_value"]
    s.card.spare_value = "new"


def field_swapped_same_size(s, monkeypatch):
    del s.table["second_value"]
    s.table["spare_value"] = Spare.__dataclass_fields__["spare_value"]
    s.card.spare_value = "new"


def shared_config_edited(s, monkeypatch):
    monkeypatch.setitem(Card.dataclass_json_config, "letter_case", LetterCase.SNAKE)


def shared_config_grown(s, monkeypatch):
    monkeypatch.setitem(Card.dataclass_json_config, "exclude", lambda value: value is None)


def instance_config(s, monkeypatch):
    s.card.dataclass_json_config = {"letter_case": LetterCase.SNAKE}


def instance_fields(s, monkeypatch):
    s.card.__dataclass_fields__ = {"first_value": s.table["first_value"]}


MUTATIONS = [
    renamed_in_place, renamed_in_place_same_size, metadata_replaced, field_removed, field_added,
    field_swapped_same_size, shared_config_edited, shared_config_grown, instance_config, instance_fields,
]


@pytest.mark.parametrize("nested", [False, True], ids=["card", "held-card"])
@pytest.mark.parametrize("mutate", MUTATIONS)
def test_generate_follows_what_to_dict_reads(mutate, nested, monkeypatch):
    s = make_scene()
    root = Holder(held_items=[s.card]) if nested else s.card
    root.generate()  # the plans are made (the first classification may settle ABC caches on the way)
    before = root.generate()
    mutate(s, monkeypatch)
    got = root.generate()  # first: the library's own run may touch the classes it reads
    want = reference_document(root)
    assert want != before, "the mutation should change the library's answer"
    assert_same(got, want, frozenset(reachable_ids(root)))


@pytest.mark.parametrize("make, abc, converted", [
    (Bag, Mapping, {"k": 1}),
    (Row, Collection, [1, 2]),
], ids=["Mapping.register", "Collection.register"])
def test_generate_follows_abc_registration(make, abc, converted):
    # A class of its own per run: a registration cannot be undone.
    value_type = type(make.__name__, (make,), {})
    s = make_scene(value_type())
    for _ in range(2):  # planned, then answered from the plan
        assert type(s.card.generate()["data"]["firstValue"]) is value_type  # copied, as a plain object
    abc.register(value_type)
    got = s.card.generate()
    want = reference_document(s.card)
    assert want["data"]["firstValue"] == converted
    assert_same(got, want, frozenset(reachable_ids(s.card)))


def test_a_change_undone_brings_the_native_path_back(monkeypatch):
    s = make_scene()
    s.card.generate(), s.card.generate()
    with monkeypatch.context() as changed:
        changed.setitem(Card.dataclass_json_config, "letter_case", LetterCase.SNAKE)
        changed.setitem(s.meta, "dataclasses_json", config(field_name="renamed")["dataclasses_json"])
        assert list(s.card.generate()["data"]) == ["renamed", "second_value"]

    def refuse(obj, encode_json=False):
        raise AssertionError(f"the library converted a {type(obj).__name__}")

    monkeypatch.setattr(dataclasses_json.api, "_asdict", refuse)
    assert s.card.generate() == {"card": "Drifting", "data": {"firstValue": None, "secondValue": 2}}
