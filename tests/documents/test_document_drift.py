"""The plan a card class's documents are built from is remembered; everything
it read outside the class object can change without the class changing. After
each such change generate() still answers what to_dict() answers."""
import copy
import dataclasses
from collections.abc import Collection, Mapping
from types import MappingProxyType
from typing import Any

import dataclasses_json.api
import dataclasses_json.cfg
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


# What dataclasses-json finds under its key when it asks a field's metadata.
RENAMING_ENTRY = config(field_name="renamed")["dataclasses_json"]


class EntryOnlyThroughGet(Mapping):
    """Metadata that denies holding the library's entry (`in`, `[]`), while
    `get`, which dataclasses-json calls, answers one."""

    def __init__(self):
        self.pairs = {"note": "kept by the declaring code"}

    def __getitem__(self, key):
        return self.pairs[key]

    def __iter__(self):
        return iter(self.pairs)

    def __len__(self):
        return len(self.pairs)

    def get(self, key, default=None):
        return RENAMING_ENTRY if key == "dataclasses_json" else self.pairs.get(key, default)


class DictEntryOnlyThroughGet(dict):
    """The same, as a dict whose own lookups find nothing."""

    def get(self, key, default=None):
        return RENAMING_ENTRY if key == "dataclasses_json" else super().get(key, default)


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


def metadata_entry_only_through_get(s, monkeypatch):
    s.table["first_value"].metadata = MappingProxyType(EntryOnlyThroughGet())


def metadata_dict_entry_only_through_get(s, monkeypatch):
    s.table["first_value"].metadata = MappingProxyType(DictEntryOnlyThroughGet(note="kept"))


def global_config_replaced(s, monkeypatch):
    replacement = type(dataclasses_json.cfg.global_config)()
    replacement.encoders[int] = "int {}".format
    monkeypatch.setattr(dataclasses_json.cfg, "global_config", replacement)


def deepcopy_replaced(s, monkeypatch):
    real = copy.deepcopy

    def deepcopy_marking_ints(value, memo=None):
        copied = real(value, memo)
        return f"copied {copied}" if type(value) is int else copied

    monkeypatch.setattr(copy, "deepcopy", deepcopy_marking_ints)


# What dataclasses-json looks up again at each conversion, outside the class.
LIBRARY_READS = [
    metadata_entry_only_through_get, metadata_dict_entry_only_through_get, global_config_replaced, deepcopy_replaced,
]

MUTATIONS = [
    renamed_in_place, renamed_in_place_same_size, metadata_replaced, field_removed, field_added,
    field_swapped_same_size, shared_config_edited, shared_config_grown, instance_config, instance_fields,
    *LIBRARY_READS,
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


@pytest.mark.parametrize("nested", [False, True], ids=["card", "held-card"])
@pytest.mark.parametrize("mutate", LIBRARY_READS)
def test_generate_reads_them_from_the_first_conversion(mutate, nested, monkeypatch):
    make_scene().card.generate()  # documents were made before, of another class
    s = make_scene()
    mutate(s, monkeypatch)
    root = Holder(held_items=[s.card]) if nested else s.card
    for _ in range(2):  # planned, then answered from the plan
        got = root.generate()
        want = reference_document(root)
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
