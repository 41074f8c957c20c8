"""Card.as_agent: the agent the SDK builds for a card class."""
import dataclasses
import inspect
import json
import sys
import types
from typing import Dict, List, Optional, OrderedDict

import pytest
from dataclasses_jsonschema.type_hints import get_class_type_hints
from agents import Agent, ModelSettings
from agents.agent_output import AgentOutputSchema

import zindora.fields.card as card_module
from zindora.fields.card import Card, InputCard
from zindora.types import AgentSubTask

from agent_cards import Column, Flagged, Headline, Panel, Undecorated
from text_cards import Caption, Gallery

LEAD_IN = ("\nYour task is to take either:\n\n1. A Figma design link, or\n2. A textual description of a UI component\n\n"
           "and generate a **JSON object** that exactly matches the schema provided. \n\n")
CLOSING = ("\n\nRules:\n- Fill in all Fields based on textual description provided by user.\n\n"
           "Below is the schema definition:\n        ")


def schema_text(record_type):
    schema = record_type.json_schema(embeddable=False)
    schema.pop("description", None)
    return json.dumps(schema, indent=4)


def field_specs(record_type):
    return [(f.name, f.type) for f in dataclasses.fields(record_type)]


def test_plain_card_answers_with_its_own_class():
    agent = Headline.as_agent()
    assert isinstance(agent, Agent)
    assert agent.name == "Headline"
    assert agent.output_type is Headline
    assert agent.model == "gpt-5-codex"
    assert agent.tools == [] and agent.mcp_servers == []
    assert isinstance(agent.model_settings, ModelSettings)
    assert agent.model_settings == ModelSettings(tool_choice="auto")
    assert agent.instructions == LEAD_IN + "A headline with a size." + CLOSING + "\n\n" + schema_text(Headline)
    schema = json.loads(agent.instructions.split(CLOSING + "\n\n", 1)[1])
    assert "description" not in schema
    assert list(schema["properties"]) == ["text", "size", "tags"]
    # Called on a card, the class is what counts.
    assert Headline(text="t").as_agent().output_type is Headline


def test_card_typed_fields_become_sub_tasks():
    agent = Panel.as_agent()
    out = agent.output_type
    assert out is not Panel and out.__name__ == "PanelWithTasks"
    assert out.__bases__ == (Card,)
    assert out.__doc__ == Panel.__doc__
    assert field_specs(out) == [
        ("title", str),
        ("body", AgentSubTask),
        ("items", List[AgentSubTask]),
        ("slots", Dict[str, AgentSubTask]),
        ("ordered", List[AgentSubTask]),
        ("heads", List[Headline]),
        ("name", str),
    ]
    assert agent.name == "Panel"
    assert agent.instructions.endswith("\n\n" + schema_text(out))
    assert '"#/definitions/AgentSubTask"' in agent.instructions
    assert not any(m.__name__ == "Panel" for m in out.__mro__)
    assert Panel.__dataclass_fields__["body"].type is Card  # the card class stays as it was


def test_defaults_and_metadata_of_the_copied_fields():
    out = Panel.as_agent().output_type
    f = {x.name: x for x in dataclasses.fields(out)}
    # Required: metadata kept, no default.
    assert f["title"].default is dataclasses.MISSING and f["title"].default_factory is dataclasses.MISSING
    assert dict(f["title"].metadata) == {"label": "Title"}
    # Plain default: the bare value, its metadata dropped.
    assert f["body"].default is None and dict(f["body"].metadata) == {}
    # Factory: factory and metadata kept.
    assert f["items"].default_factory is list and dict(f["items"].metadata) == {"label": "Items"}
    assert f["ordered"].default_factory is dict
    record = out(title="T")
    assert record.body is None and record.items == [] and record.name == "panel"
    with pytest.raises(TypeError):
        out()


@pytest.mark.parametrize("cls, out_name, kept", [
    (Flagged, "FlaggedWithTasks", ["label"]),
    (Undecorated, None, None),
])
def test_which_classes_get_a_new_record(cls, out_name, kept):
    out = cls.as_agent().output_type
    if out_name is None:
        assert out is cls
    else:
        assert out.__name__ == out_name and out.__bases__ == (Card,)
        assert [f.name for f in dataclasses.fields(out)] == kept
        assert "use_socketio_support" not in out.__dataclass_fields__


def test_undecorated_subclass_takes_its_name_from_the_dataclass():
    class Loose(Panel):
        pass

    agent = Loose.as_agent()
    assert agent.name == "Panel"
    assert agent.output_type.__name__ == "LooseWithTasks"
    # Loose has no docstring of its own.
    assert agent.instructions.startswith(LEAD_IN + "None" + CLOSING)
    assert agent.output_type.__doc__ is None


@pytest.mark.parametrize("declared", [List[Headline], Dict[str, Headline], Headline])
def test_other_types_reach_the_record_unchanged(declared):
    @dataclasses.dataclass
    class Holder(Card):
        kept: declared = None
        use_mitt_support: bool = False

    assert field_specs(Holder.as_agent().output_type) == [("kept", declared)]


@pytest.mark.parametrize("declared, expected", [
    (Optional[Card], Optional[AgentSubTask]),
    ("Card", AgentSubTask),
    ("Optional[Card]", Optional[AgentSubTask]),
    (List[List[str | Card]], List[List[str | AgentSubTask]]),
    (list[Card], list[AgentSubTask]),
    (Optional[OrderedDict[str, Card]], Optional[List[AgentSubTask]]),
    # A card class with no record of its own is a card too; a record card is not.
    (InputCard, AgentSubTask),
    (Dict[str, Optional[Headline]], Dict[str, Optional[Headline]]),
])
def test_cards_inside_a_type_become_sub_tasks(declared, expected):
    @dataclasses.dataclass
    class Holder(Card):
        kept: declared = None
        body: Card = None

    out = Holder.as_agent().output_type
    assert field_specs(out) == [("kept", expected), ("body", AgentSubTask)]
    assert Holder.__dataclass_fields__["kept"].type == declared


def test_text_types_resolve_in_the_module_that_wrote_them(monkeypatch):
    # The record lives where the texts were written, whoever calls.
    agent = Gallery.as_agent()
    out = agent.output_type
    assert out.__module__ == "text_cards"
    assert field_specs(out) == [
        ("title", str),
        ("cover", Optional[AgentSubTask]),
        ("grid", List[List[str | AgentSubTask]]),
        ("pages", List[AgentSubTask]),
        ("chapters", Optional[List[AgentSubTask]]),
        ("form", Optional[AgentSubTask]),
        ("hero", Optional[Headline]),
        ("size", int),
    ]
    schema = json.loads(agent.instructions.split(CLOSING + "\n\n", 1)[1])
    assert schema["properties"]["grid"]["items"]["items"]["anyOf"] == [
        {"$ref": "#/definitions/AgentSubTask"}, {"type": "string"}]
    assert "AgentSubTask" in AgentOutputSchema(out).json_schema()["$defs"]
    # A subclass without a record of its own, in a module that imports
    # nothing: its record lives there, the inherited texts still resolve
    # where they were written.
    monkeypatch.setitem(sys.modules, "elsewhere", types.ModuleType("elsewhere"))
    loose = type("Loose", (Gallery,), {"__module__": "elsewhere"})
    out = loose.as_agent().output_type
    assert out.__module__ == "elsewhere"
    assert field_specs(out) == field_specs(Gallery.as_agent().output_type)


@pytest.mark.parametrize("cls", [Gallery, Caption])
def test_the_card_class_changes_only_as_the_library_describes_it(cls):
    declared = [(f.name, f.type) for f in dataclasses.fields(cls)]
    assert all(isinstance(t, str) for _, t in declared)
    first, second = cls.as_agent(), cls.as_agent()
    # The library resolves the texts of a class it describes (the card's own
    # record); a card with a record of its own keeps its texts.
    hints = get_class_type_hints(cls)
    resolved = [(name, hints[name]) for name, _ in declared]
    assert [(f.name, f.type) for f in dataclasses.fields(cls)] == (resolved if cls is Caption else declared)
    assert first.instructions == second.instructions
    assert field_specs(first.output_type) == field_specs(second.output_type)
    assert (first.output_type is cls) == (cls is Caption)


def test_text_that_does_not_resolve_stays_text():
    @dataclasses.dataclass
    class Holder(Card):
        body: Card = None
        ghost: "Phantom" = None  # noqa: F821

    # The record keeps the text; describing it then fails on the unknown name.
    with pytest.raises(NameError, match="Phantom"):
        Holder.as_agent()


def test_each_call_makes_a_new_record_class():
    first, second = Panel.as_agent().output_type, Panel.as_agent().output_type
    assert first is not second and first.__name__ == second.__name__


@pytest.mark.parametrize("cls", [Card, InputCard, type("Bare", (Card,), {})])
def test_class_without_a_dataclass_stops(cls):
    with pytest.raises(StopIteration):
        cls.as_agent()


def test_arguments_are_passed_as_given():
    tools, servers = [object()], []
    agent = Headline.as_agent(tools, servers, "my-model", "Do it.")
    assert agent.tools is tools and agent.mcp_servers is servers
    assert agent.model == "my-model"
    assert agent.instructions == "Do it.\n\n" + schema_text(Headline)
    by_keyword = Headline.as_agent(instructions="", model="m", mcp_servers=None, tools=None)
    assert by_keyword.instructions == "\n\n" + schema_text(Headline)
    a, b = Headline.as_agent(), Headline.as_agent()
    assert a.tools is not b.tools and a.model_settings is not b.model_settings


@pytest.mark.parametrize("kwargs, name, expected, given", [
    ({"tools": ()}, "tools", "list", "tuple"),
    ({"mcp_servers": {}}, "mcp_servers", "list", "dict"),
    ({"model": None}, "model", "str", "NoneType"),
    ({"model": 5}, "model", "str", "int"),
    ({"instructions": b"x"}, "instructions", "str", "bytes"),
    ({"tools": (), "model": None}, "tools", "list", "tuple"),
])
def test_argument_types(kwargs, name, expected, given):
    with pytest.raises(TypeError) as err:
        Headline.as_agent(**kwargs)
    assert str(err.value) == f"Argument '{name}' has incorrect type (expected {expected}, got {given})"


def test_declaration():
    fn = Card.__dict__["as_agent"]
    assert isinstance(fn, classmethod)
    assert Card.as_agent.__doc__ is None
    assert Card.as_agent.__defaults__ == (None, None, "gpt-5-codex", None)
    assert Card.as_agent.__kwdefaults__ is None
    params = inspect.signature(Card.as_agent).parameters
    assert list(params) == ["tools", "mcp_servers", "model", "instructions"]
    assert [p.default for p in params.values()] == [None, None, "gpt-5-codex", None]


def test_default_model_is_fixed_with_the_class(monkeypatch):
    monkeypatch.setattr(card_module, "BASE_OPENAI_MODEL", "other")
    assert Headline.as_agent().model == "gpt-5-codex"


def test_not_agentic_fields_are_read_on_every_call(monkeypatch):
    monkeypatch.setattr(card_module, "NOT_AGENTIC_FIELDS", ["size"])
    out = Headline.as_agent().output_type
    assert out.__name__ == "HeadlineWithTasks"
    assert [f.name for f in dataclasses.fields(out)] == ["text", "tags"]


def test_missing_sub_task_type_fails_every_call(monkeypatch):
    import zindora.types
    monkeypatch.delattr(zindora.types, "AgentSubTask")
    with pytest.raises(ImportError, match="AgentSubTask"):
        Headline.as_agent()


@pytest.mark.parametrize("cls, names", [
    (Headline, ["text", "size", "tags"]),
    (Column, ["title", "body", "items", "ordered"]),
])
def test_output_schema_is_accepted_by_the_sdk(cls, names):
    # The SDK's strict JSON schema of the output record, as it goes to a model.
    out = cls.as_agent().output_type
    schema = AgentOutputSchema(out).json_schema()
    assert list(schema["$defs"][out.__name__]["properties"]) == names
