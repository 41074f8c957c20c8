"""Kinds behind wrappers: a card, a record holding one or a plain record
behind a NewType, and a card or a record holding one inside Annotated, a
parameterised generic or a type alias, is asked for exactly as the plain
kind is, and the SDK builds the output schema; a card among arguments the
library never reads (a generic class's, a generic record's, Type[...]'s, a
type parameter's bound), which it describes as {}, is refused by card and
field. Kinds the library names without defining them (inside a tuple or
Final) or describes as {} (a frozen set) are given to the model whole, as
the SDK reads them.
A default the schema cannot write is refused by card and field, before any
record is made when it is a plain default. A default's __set_name__ never
runs for a record of ours."""
import dataclasses
import json
import warnings
from typing import Annotated, Dict, Final, FrozenSet, Generic, List, NewType, Optional, Set, Tuple, Type, TypeVar

import pytest
from agents.agent_output import AgentOutputSchema
from dataclasses_jsonschema import JsonSchemaMixin

import zindora.fields.card as card_module
from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard

from card_shapes import SET_NAME_CALLS, GBox, Point, Shaped, Tag, Tagged

T = TypeVar("T")
TC = TypeVar("TC", bound=Card)
Cover = NewType("Cover", BoxCard)
Spot = NewType("Spot", Point)
Slot = NewType("Slot", Card)
Outer = NewType("Outer", Cover)


def card_with(name, field_type, default=None):
    # default=dataclasses.MISSING makes the field required.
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


@dataclasses.dataclass
class Holder(Card, Generic[TC]):
    """A generic record whose parameter is bound to Card."""

    item: Optional[TC] = None


@dataclasses.dataclass
class Pair(Card, Generic[T]):
    """A generic record whose field is its parameter."""

    first: Optional[T] = None


@dataclasses.dataclass
class Framed(JsonSchemaMixin):
    """A plain record holding a card."""

    box: Optional[BoxCard] = None


@pytest.mark.parametrize("field_type, words", [
    (Optional[Sleeve[BoxCard]], ["the card BoxCard inside", "no record"]),
    (Sleeve[Annotated[Card, "any"]], ["the card Card inside", "no record"]),
    (List[Sleeve[GBox[int]]], ["the card GBox inside", "no record"]),
    (Optional[Sleeve[Framed]], ["Framed, a record holding a card, inside", "no record"]),
    (Optional[Holder[BoxCard]], ["the card BoxCard inside", "generic record"]),
    (Optional[Pair[Card]], ["the card Card inside", "generic record"]),
    (Optional[Pair[Framed]], ["Framed, a record holding a card, inside", "generic record"]),
    (Type[BoxCard], ["the card BoxCard inside", "a class, which no answer can give"]),
    (Optional[Type[BoxCard]], ["the card BoxCard inside", "a class, which no answer can give"]),
    (List[type[Card]], ["the card Card inside", "a class, which no answer can give"]),
    (Optional[Holder], ["field 'item' of Holder", "~TC, a type parameter"]),
], ids=["sleeve-box", "sleeve-annotated-card", "sleeve-generic-record", "sleeve-record", "holder-box", "pair-card",
        "pair-record", "class", "optional-class", "list-of-classes", "bound-parameter"])
def test_a_card_among_arguments_the_library_never_reads_is_refused(field_type, words):
    default = dataclasses.MISSING if field_type == Type[BoxCard] else None
    with pytest.raises(TypeError) as caught:
        agent(card_with("Wrapping", field_type, default))
    message = str(caught.value)
    assert message.startswith("Wrapping.as_agent(): field '")
    for word in words:
        assert word in message


def example(schema, root):
    """An answer of every property the schema describes, every array one
    item long or as long as it must be."""
    if "$ref" in schema:
        return example(root["definitions"][schema["$ref"].rsplit("/", 1)[1]], root)
    if "allOf" in schema:
        out = {}
        for part in schema["allOf"]:
            out.update(example(part, root))
        return out
    if "anyOf" in schema:
        return example(next(s for s in schema["anyOf"] if s.get("type") != "null"), root)
    kind = schema["type"]
    if kind == "object":
        return {k: example(v, root) for k, v in schema.get("properties", {}).items()}
    if kind == "array":
        items = schema["items"]
        if isinstance(items, list):
            return [example(i, root) for i in items]
        return [example(items, root)] * schema.get("minItems", 1)
    return {"string": "text", "integer": 1, "number": 1.5, "boolean": True}[kind]


def refs(node):
    if isinstance(node, dict):
        return {node["$ref"]} if "$ref" in node else set().union(*map(refs, node.values()))
    return set().union(*map(refs, node)) if isinstance(node, list) else set()


@pytest.mark.parametrize("field_type, default", [
    (Optional[Tuple[Card, int]], None),
    (Tuple[Card, ...], dataclasses.MISSING),
    (Tuple[BoxCard, str], dataclasses.MISSING),
    (Tuple[Point, int], dataclasses.MISSING),
    (Final[Card], dataclasses.MISSING),
    (Final[Optional[BoxCard]], None),
    (Final[List[Point]], dataclasses.MISSING),
    (Optional[FrozenSet[Card]], None),
    (frozenset[Card], dataclasses.MISSING),
    (Set[Card], dataclasses.MISSING),
], ids=["tuple", "tuple-of-any-length", "tuple-of-box", "tuple-of-record", "final-card", "final-box",
        "final-records", "frozen-set", "builtin-frozen-set", "set"])
def test_a_card_in_a_tuple_final_or_set_is_given_whole_and_answers_validate(field_type, default):
    got = agent(card_with("Held", field_type, default))
    text = got.instructions
    schema = json.loads(text[text.index("\n\n{") + 2:])
    defined = {f"#/definitions/{name}" for name in schema.get("definitions", {})}
    assert refs(schema) <= defined
    assert schema["properties"]["x"] != {} and "{}" not in json.dumps(schema["properties"]["x"])
    # An answer the instructions describe is one the SDK accepts.
    sdk = AgentOutputSchema(got.output_type, strict_json_schema=False)
    sdk_schema = sdk.json_schema()
    assert refs(sdk_schema) <= {f"#/$defs/{name}" for name in sdk_schema["$defs"]}
    answer = sdk.validate_json(json.dumps({"response": example(schema, schema)}))
    assert getattr(answer, "x") is not None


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
