"""Card.as_event_tools: event methods as SDK function tools, invoked the way
the SDK invokes a tool a model called."""
import asyncio
import inspect
import json
from dataclasses import dataclass
from typing import Any

import agents
import pytest
from agents import FunctionTool, function_tool
from agents.tool_context import ToolContext

from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

from agent_cards import Headline, Shaker

EXPECTED = [
    ("create__event", "Dispatch the `` event on `Shaker`."),
    ("create_fade_event", "Fade the card out."),
    ("create_lookup_event", "Dispatch the `lookup` event on `Shaker`."),
    ("create_named_event", "Dispatch the `named` event on `Shaker`."),
    ("create_reset_event", "Dispatch the `reset` event on `Shaker`."),
    ("create_shake_event", "Shake the card with a strength."),
]


def by_name(tools):
    return {t.name: t for t in tools}


def invoke(tool, arguments):
    """Runs a tool as the SDK does when a model calls it."""
    text = json.dumps(arguments)
    ctx = ToolContext(context=None, tool_name=tool.name, tool_call_id="call-1", tool_arguments=text)
    return asyncio.run(tool.on_invoke_tool(ctx, text))


def test_every_event_method_becomes_a_tool():
    tools = Shaker().as_event_tools()
    assert all(isinstance(t, FunctionTool) for t in tools)
    assert [(t.name, t.description) for t in tools] == EXPECTED
    assert all(t.strict_json_schema is False for t in tools)
    schemas = by_name(tools)
    shake = schemas["create_shake_event"].params_json_schema
    assert shake["properties"] == {
        "strength": {"title": "Strength", "type": "integer"},
        "label": {"default": "soft", "title": "Label", "type": "string"},
    }
    assert shake["required"] == ["strength"]
    assert schemas["create_fade_event"].params_json_schema["properties"] == {
        "seconds": {"title": "Seconds", "type": "number"}}
    # A native card operation: its declared signature is the schema.
    assert schemas["create_lookup_event"].params_json_schema["properties"] == {
        "name": {"title": "Name", "type": "string"}}
    assert schemas["create_reset_event"].params_json_schema["properties"] == {}


@pytest.mark.parametrize("tool_name, arguments, expected", [
    ("create_shake_event", {"strength": 3}, SocketIOEvent("qexshake_shaker", {"strength": 3, "label": "soft"})),
    ("create_shake_event", {"strength": 2, "label": "hard"},
     SocketIOEvent("qexshake_shaker", {"strength": 2, "label": "hard"})),
    ("create_fade_event", {"seconds": 1.5}, SocketIOEvent("qexfade_shaker", {"seconds": 1.5})),
    ("create_reset_event", {}, SocketIOEvent("qexreset_shaker", {})),
    ("create_named_event", {"event_name": "ping", "data": {"n": 1}}, SocketIOEvent("qexping_shaker", {"n": 1})),
    ("create__event", {}, SocketIOEvent("qex_shaker", {})),
])
def test_invoked_tools_answer_the_event(tool_name, arguments, expected):
    tool = by_name(Shaker().as_event_tools())[tool_name]
    assert invoke(tool, arguments) == expected


def test_invoked_tool_runs_on_the_card_it_was_made_from():
    card = Shaker(name="one")
    tool = by_name(card.as_event_tools())["create_lookup_event"]
    assert invoke(tool, {"name": "one"}) is card
    assert invoke(tool, {"name": "two"}) is None


def test_invalid_tool_arguments_are_reported_to_the_model():
    tool = by_name(Shaker().as_event_tools())["create_shake_event"]
    answer = invoke(tool, {"strength": "strong"})
    assert isinstance(answer, str) and "error" in answer.lower()


def test_card_without_events_has_no_tools():
    assert Headline(text="t").as_event_tools() == []
    assert Card().as_event_tools() == []


def test_fallback_names_the_card_class():
    class Wobbler(Shaker):
        pass

    tools = by_name(Wobbler().as_event_tools())
    assert tools["create_reset_event"].description == "Dispatch the `reset` event on `Wobbler`."


def test_unschemable_method_is_skipped_or_raises():
    card = Shaker()
    assert "create_swap_event" not in by_name(card.as_event_tools())
    with pytest.raises(Exception) as direct:
        function_tool(card.create_swap_event)
    with pytest.raises(type(direct.value)):
        card.as_event_tools(skip_unschemable=False)


@pytest.mark.parametrize("given, expected", [
    (True, True), (1, True), ("yes", True), (False, False), (0, False), ("", False), (None, False),
])
def test_strict_mode_goes_to_every_tool_as_a_bool(given, expected):
    @dataclass
    class Simple(Card):
        name: str = "s"
        use_mitt_support: bool = True

        def create_tick_event(self, count: int) -> Any:
            return self.create_event("tick", {"count": count})

    [tool] = Simple().as_event_tools(strict_mode=given)
    assert tool.strict_json_schema is expected
    if expected:
        assert tool.params_json_schema["additionalProperties"] is False


class RecordingFunctionTool:
    def __init__(self, fail=None, fail_on=None):
        self.calls = []
        self.fail, self.fail_on = fail, fail_on

    def __call__(self, *args, **kwargs):
        self.calls.append((args, list(kwargs.items())))
        if self.fail_on is not None and kwargs["name_override"] == self.fail_on:
            raise self.fail
        return kwargs["name_override"]


def test_the_call_made_per_method(monkeypatch):
    fake = RecordingFunctionTool()
    monkeypatch.setattr(agents, "function_tool", fake)
    card = Shaker()
    assert card.as_event_tools(1, skip_unschemable=0) == [
        "create__event", "create_fade_event", "create_lookup_event", "create_named_event",
        "create_reset_event", "create_shake_event", "create_swap_event"]
    args, kwargs = fake.calls[-2]
    assert args == (card.create_shake_event,)
    assert kwargs == [("name_override", "create_shake_event"),
                      ("description_override", "Shake the card with a strength."),
                      ("strict_mode", True)]


@pytest.mark.parametrize("error, skip, raised", [
    (ValueError("no schema"), True, None),
    (ValueError("no schema"), False, ValueError),
    (KeyboardInterrupt(), True, KeyboardInterrupt),
])
def test_failures_of_the_sdk(monkeypatch, error, skip, raised):
    fake = RecordingFunctionTool(fail=error, fail_on="create_fade_event")
    monkeypatch.setattr(agents, "function_tool", fake)
    if raised is None:
        assert "create_fade_event" not in Shaker().as_event_tools(skip_unschemable=skip)
    else:
        with pytest.raises(raised) as err:
            Shaker().as_event_tools(skip_unschemable=skip)
        assert err.value is error


@dataclass
class Gone(Card):
    @property
    def create_gone_event(self):
        raise AttributeError("gone")


@dataclass
class Broken(Card):
    @property
    def create_broken_event(self):
        raise ValueError("broken read")


def test_attribute_errors_while_reading():
    # An AttributeError reads as a missing attribute; any other error propagates.
    assert Gone().as_event_tools() == []
    with pytest.raises(ValueError, match="broken read"):
        Broken().as_event_tools(skip_unschemable=True)


def test_listing_failure_propagates():
    @dataclass
    class Hidden(Card):
        def __dir__(self):
            raise RuntimeError("no listing")

    with pytest.raises(RuntimeError, match="no listing"):
        Hidden().as_event_tools()


def test_tools_go_to_an_agent():
    card = Shaker()
    tools = card.as_event_tools()
    agent = Shaker.as_agent(tools=tools)
    assert agent.tools is tools


def test_declaration():
    fn = Card.as_event_tools
    doc = inspect.getdoc(fn)
    assert doc.splitlines()[0] == "Port `create_*_event` methods of this Card to openai-agents function tools."
    assert "Args:" in doc and "strict_mode" in doc and "skip_unschemable" in doc
    params = inspect.signature(fn).parameters
    assert [(p.name, p.default) for p in params.values()] == [
        ("self", inspect.Parameter.empty), ("strict_mode", False), ("skip_unschemable", True)]
    assert fn.__defaults__ == (False, True)
