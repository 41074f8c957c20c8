"""Kinds behind wrappers: a card, a record holding one or a plain record
behind a NewType, and a card or a record holding one inside Annotated, a
parameterised generic or a type alias, is asked for exactly as the plain
kind is, and the SDK builds the output schema; a card inside a generic class
that is no record (which the library describes as {}) is refused by card
and field.
A default the schema cannot write is refused by card and field, before any
record is made when it is a plain default. A default's __set_name__ never
runs for a record of ours."""
import dataclasses
import json
import warnings
from typing import Annotated, Dict, Generic, List, NewType, Optional, TypeVar

import pytest
from agents.agent_output import AgentOutputSchema

import zindora.fields.card as card_module
from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard

from card_shapes import SET_NAME_CALLS, GBox, Point, Shaped, Tag, Tagged

T = TypeVar("T")
Cover = NewType("Cover", BoxCard)
Spot = NewType("Spot", Point)
Slot = NewType("Slot", Card)
Outer = NewType("Outer", Cover)


def card_with(name, field_type, default=None):
    cls = dataclasses.make_dataclass(name, [("x", field_type, dataclasses.field(default=default))], bases=(Card,))
    cls.__doc__ = "A card for one field type."
    return cls


def agent(cls):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return cls.as_agent()


@pytest.mark.parametrize("wrapped, plain", [
    (Optional[Cover], Optional[BoxCard]),
    (Optional[Outer], Optional[BoxCard]),
    (List[Cover], List[BoxCard]),
    (Dict[str, Slot], Dict[str, Card]),
    (Optional[Slot], Optional[Card]),
    (Optional[Spot], Optional[Point]),
    (Optional[Annotated[BoxCard, "cover"]], Optional[BoxCard]),
    (Annotated[Card, "any"], Card),
    (List[Annotated[Cover, "cover"]], List[BoxCard]),
    (Optional[GBox[int]], Optional[GBox]),
    (Annotated[Optional[GBox[str]], "box"], Optional[GBox]),
], ids=["newtype-box", "newtype-of-newtype", "list", "dict-of-card", "card", "plain-record", "annotated-box",
        "annotated-card", "annotated-newtype", "generic-record", "annotated-generic"])
def test_a_kind_behind_a_wrapper_is_asked_for_as_the_plain_kind(wrapped, plain):
    got, want = agent(card_with("Holder", wrapped)), agent(card_with("Holder", plain))
    assert got.instructions == want.instructions
    assert '"definitions"' in got.instructions
    # The SDK builds the output schema of both alike (a card whose plain
    # record needs no change of its own answers with its own class).
    def sdk_schema(out):
        text = json.dumps(AgentOutputSchema(out, strict_json_schema=False).json_schema())
        return text.replace(out.__name__, "Holder")

    assert sdk_schema(got.output_type) == sdk_schema(want.output_type)


class Sleeve(Generic[T]):
    """A generic class that is no record."""


@pytest.mark.parametrize("field_type, words", [
    (Optional[Sleeve[BoxCard]], ["BoxCard, a record holding a card, through a wrapper: a generic class"]),
    (Sleeve[Annotated[Card, "any"]], ["the card Card inside"]),
    (List[Sleeve[GBox[int]]], ["GBox, a record holding a card"]),
], ids=["box", "annotated-card", "generic-record"])
def test_a_card_inside_a_generic_class_that_is_no_record_is_refused(field_type, words):
    with pytest.raises(TypeError, match="no record") as caught:
        agent(card_with("Wrapping", field_type))
    for word in ["Wrapping.as_agent()", "field 'x' of Wrapping", *words]:
        assert word in str(caught.value)


def test_a_plain_record_behind_such_a_wrapper_stays_as_the_library_describes_it():
    @dataclasses.dataclass
    class Gen(Card, Generic[T]):
        size: int = 0

    out = agent(card_with("Plain", Optional[Annotated[Gen[int], "size"]])).output_type
    assert out.__name__ == "Plain"


@pytest.fixture
def made_records(monkeypatch):
    """The names of the record classes the card module makes."""
    made = []
    real = card_module.dataclass

    def recording(cls, **kwargs):
        made.append(cls.__name__)
        return real(cls, **kwargs)

    monkeypatch.setattr(card_module, "dataclass", recording)
    return made


def test_a_default_the_schema_cannot_write_is_refused_before_any_record_is_made(made_records):
    with pytest.raises(TypeError) as caught:
        agent(Shaped)
    message = str(caught.value)
    assert message.startswith("Shaped.as_agent(): the default of field 'kind' of Shaped")
    assert "Object of type type is not JSON serializable" in message
    assert made_records == []
    # A default the library itself fails to write keeps its error's kind.
    with pytest.raises(AttributeError, match="field 'x' of Pointed"):
        agent(card_with("Pointed", Optional[Point], "not a point"))
    assert made_records == []


def test_a_factory_default_is_named_once_the_library_runs_it(made_records):
    cls = dataclasses.make_dataclass("Factored", [
        ("box", Optional[BoxCard], None),
        ("tags", object, dataclasses.field(default_factory=lambda: {"a"})),
    ], bases=(Card,))
    with pytest.raises(TypeError, match=r"Factored.as_agent\(\): the default of field 'tags' of Factored .*set"):
        agent(cls)


def test_a_default_set_name_hook_runs_only_for_the_developers_class():
    before = list(SET_NAME_CALLS)
    tagged = agent(Tagged)
    assert SET_NAME_CALLS == before == ["Tagged.tag"]
    assert tagged.output_type.__name__ == "TaggedWithTasks"
    assert type(tagged.output_type.tag) is Tag
    # The schema is the one a plain text default gives.
    plain = dataclasses.make_dataclass("Tagged", [("tag", str, "new"), ("box", Optional[BoxCard], None)],
                                       bases=(Card,))
    plain.__doc__ = Tagged.__doc__
    assert tagged.instructions == agent(plain).instructions
