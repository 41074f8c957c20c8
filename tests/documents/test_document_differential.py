"""generate() against dataclasses-json on generated card classes and values:
the same document, key order, value types and sharing included, or the same
failure."""
import dataclasses
import datetime
from collections import OrderedDict
from typing import Any

from dataclasses_json import config
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zindora.fields.card import Card

from document_models import (
    RECORD_CLASSES, Color, Items, Mixin, Mood, Number, Perm, Point, Table, Text, assert_same_outcome,
    outcome, reachable_ids, reference_document,
)

FIELD_NAMES = ["name", "title", "use_mitt_support", "a_b", "aB", "x_1", "__private", "already_camel", "_lead"]

hashables = st.one_of(
    st.none(), st.booleans(), st.integers(), st.text(max_size=4), st.sampled_from(list(Color)),
    st.tuples(st.integers()), st.frozensets(st.integers(), max_size=2), st.uuids(), st.dates(),
    st.builds(Text, st.text(max_size=3)),
)

leaves = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=6), st.binary(max_size=3),
    st.complex_numbers(allow_nan=False), st.sampled_from(list(Color) + list(Perm) + [Mood.CALM, Perm.R | Perm.W]),
    st.dates(), st.datetimes(), st.uuids(), st.decimals(allow_nan=False), st.builds(Text, st.text(max_size=4)),
    st.builds(Number, st.integers()), st.just(datetime.timedelta(seconds=3)),
)


@st.composite
def generated_class(draw):
    """A card (or plain record) class made at run time, the way `make_dataclass` makes one."""
    names = draw(st.lists(st.sampled_from(FIELD_NAMES), min_size=0, max_size=4, unique=True))
    metadata_for = draw(st.sampled_from([None] + names)) if names else None
    specs = []
    for n in names:
        if n == metadata_for:
            meta = draw(st.sampled_from([config(encoder=repr), config(field_name="renamed"),
                                         config(exclude=lambda v: v is None), {"other": 1}]))
            specs.append((n, Any, dataclasses.field(default=None, metadata=meta)))
        else:
            specs.append((n, Any, dataclasses.field(default=None)))
    base = draw(st.sampled_from([Card, Card, Mixin, object]))
    bases = (base,) if base is not object else ()
    return dataclasses.make_dataclass("Made", specs, bases=bases)


def values(records):
    return st.recursive(
        leaves,
        lambda children: st.one_of(
            st.lists(children, max_size=3),
            st.tuples(children, children),
            st.sets(hashables, max_size=3),
            st.frozensets(hashables, max_size=3),
            st.dictionaries(hashables, children, max_size=3),
            st.dictionaries(st.text(max_size=3), children, max_size=3).map(OrderedDict),
            st.dictionaries(st.text(max_size=3), children, max_size=3).map(Table),
            st.lists(children, max_size=3).map(Items),
            st.builds(Point, children, children),
            records(children),
        ),
        max_leaves=12,
    )


@st.composite
def record_of(draw, children):
    cls = draw(st.one_of(st.sampled_from(RECORD_CLASSES), generated_class()))
    f = dataclasses.fields(cls)
    return cls(*[draw(children) for _ in f])


card_values = values(lambda children: record_of(children))


@st.composite
def cards(draw):
    cls = draw(st.one_of(st.sampled_from(RECORD_CLASSES), generated_class().filter(lambda c: issubclass(c, Card))))
    return cls(*[draw(card_values) for _ in dataclasses.fields(cls)])


def check(card):
    held = frozenset(reachable_ids(card))
    want = outcome(lambda: reference_document(card))
    got = outcome(card.generate)
    assert_same_outcome(got, want, held)
    # A second call goes through the cached plan.
    assert_same_outcome(outcome(card.generate), want, held)


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(cards())
def test_generated_cards_convert_as_dataclasses_json_does(card):
    check(card)


@settings(max_examples=200, deadline=None)
@given(st.dictionaries(hashables, card_values, max_size=4), card_values)
def test_non_text_keys_and_nested_values(mapping, value):
    from document_models import Holder

    check(Holder(held_items=[mapping, value, (value, mapping)], centrifuge_channel=value))
