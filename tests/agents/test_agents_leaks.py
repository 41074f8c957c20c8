"""Leak check of the agent operations and the debug page: over many calls, the
reference counts of what they are given and the traced memory stay put."""
import agents
import pytest
import uvicorn

import zindora.velmoor
from leak_check import assert_steady, raising, repeat
from zindora.fields.buttons.snapquill import ClipboardButtonCard
from zindora.fields.card import Card
from zindora.fields.containers.table import TableCard

from agent_cards import Column, Headline, Panel, Shaker

CALLS = 2000

card = Shaker()
tools = []
instructions = "Make it."


def fake_function_tool(method, **kwargs):
    if kwargs["name_override"] == "create_fade_event":
        raise ValueError(method)
    return kwargs["name_override"]


class StandInWeb:
    def __init__(self, pages, **settings):
        self.pages = pages

    def run(self, **options):
        return None


both_transports = Panel(title="t", use_socketio_support=True, use_centrifuge_support=True)


OPERATIONS = {
    "as_agent": lambda: Headline.as_agent(tools, None, "m", instructions),
    "as_agent-default-instructions": lambda: Headline.as_agent(),
    "as_agent-new-record": lambda: Column.as_agent(tools),
    "as_agent-text-types": lambda: TableCard.as_agent(tools),
    "as_agent-own-class-text-types": lambda: ClipboardButtonCard.as_agent(tools),
    "as_agent-type-error": lambda: raising(Headline.as_agent, (), model=instructions),
    "as_agent-stop": lambda: raising(Card.as_agent, tools),
    "as_event_tools": lambda: card.as_event_tools(),
    "as_event_tools-skipping": lambda: card.as_event_tools(True, True),
    "as_event_tools-raising": lambda: raising(card.as_event_tools, skip_unschemable=False),
    "debug": lambda: card.debug(False),
    "debug-refused": lambda: raising(both_transports.debug, True),
}

# The SDK and the web framework keep caches of their own (pydantic models of
# tool parameters, FastAPI's per-endpoint records), so the native operations
# are measured against stand-ins of them.
STAND_INS = {
    "as_event_tools": (agents, "function_tool", fake_function_tool),
    "as_event_tools-skipping": (agents, "function_tool", fake_function_tool),
    "as_event_tools-raising": (agents, "function_tool", fake_function_tool),
    "debug": (zindora.velmoor, "Web", StandInWeb),
}

WATCHED = [card, tools, instructions, Headline, Column, Shaker, both_transports, TableCard, ClipboardButtonCard]


@pytest.mark.parametrize("name", list(OPERATIONS))
# The clipboard button's style record is a TypedDict, which
# dataclasses-jsonschema cannot describe: it says so and leaves the field open.
@pytest.mark.filterwarnings("ignore:Unable to create schema for 'CSSProperties':UserWarning")
def test_operation_does_not_leak(name, monkeypatch):
    if name in STAND_INS:
        monkeypatch.setattr(*STAND_INS[name])
    monkeypatch.setattr(uvicorn, "run", lambda app, **kwargs: None)
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS, warmup=300, traced_warmup=300)
