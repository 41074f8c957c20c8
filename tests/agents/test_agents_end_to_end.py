"""A card agent run end to end against a local stand-in of the model's Chat
Completions API on 127.0.0.1: the model calls an event tool, then answers with
the card record, which comes back as a card instance."""
import pytest
from agents import ModelBehaviorError, UserError
from agents.agent_output import AgentOutputSchema

from serving_helpers import serving_in_thread
from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.table import TableCard
from zindora.sigrune import SocketIOEvent
from zindora.types import AgentSubTask

from agent_cards import Column, Headline, Shaker
from model_stand_in import ModelStandIn, final, run_agent, tool_call

COLUMN = {
    "title": "Hello",
    "body": {"card": "Headline", "description": "A big greeting"},
    "items": [{"card": "Shaker", "description": "Shakes on news"}],
    "ordered": [],
}


def test_agent_with_event_tools_answers_a_card():
    shaker = Shaker()
    agent = Column.as_agent(tools=shaker.as_event_tools())
    model = ModelStandIn([tool_call("create_shake_event", {"strength": 4}), final(COLUMN)])
    with serving_in_thread(model.app) as base_url:
        result = run_agent(base_url, agent, "A column greeting the user")

    record = result.final_output
    assert type(record) is agent.output_type and isinstance(record, Card)
    assert record.title == "Hello"
    assert record.body == AgentSubTask(card="Headline", description="A big greeting")
    assert record.items == [AgentSubTask(card="Shaker", description="Shakes on news")]
    assert record.generate() == {"card": "ColumnWithTasks", "data": COLUMN}

    first, second = model.requests
    assert first["model"] == "gpt-5-codex"
    assert first["messages"][0] == {"role": "system", "content": agent.instructions}
    assert first["messages"][1]["content"] == "A column greeting the user"
    assert first["tool_choice"] == "auto"
    assert [t["function"]["name"] for t in first["tools"]] == [t.name for t in agent.tools]
    shake = next(t["function"] for t in first["tools"] if t["function"]["name"] == "create_shake_event")
    assert shake["description"] == "Shake the card with a strength."
    assert shake["parameters"]["required"] == ["strength"]
    schema = first["response_format"]["json_schema"]["schema"]
    assert list(schema["$defs"]["ColumnWithTasks"]["properties"]) == list(COLUMN)
    # The tool's answer, the event, went back to the model.
    tool_message = second["messages"][-1]
    assert tool_message["role"] == "tool" and tool_message["tool_call_id"] == "call-1"
    assert tool_message["content"] == str(SocketIOEvent("qexshake_shaker", {"strength": 4, "label": "soft"}))


def test_plain_card_agent_answers_its_own_class():
    agent = Headline.as_agent(model="local-model", instructions="Make a headline.")
    model = ModelStandIn([final({"text": "Big news", "size": 2, "tags": ["a"]})])
    with serving_in_thread(model.app) as base_url:
        result = run_agent(base_url, agent, "big news")
    assert result.final_output == Headline(text="Big news", size=2, tags=["a"])
    [request] = model.requests
    assert request["model"] == "local-model"
    assert request["messages"][0]["content"].startswith("Make a headline.\n\n{")


def test_answer_that_misses_a_required_field_fails():
    agent = Column.as_agent()
    model = ModelStandIn([final({"title": "No body"})])
    with serving_in_thread(model.app) as base_url:
        with pytest.raises(ModelBehaviorError, match="Invalid JSON"):
            run_agent(base_url, agent, "a column")


BOX = {
    "child": {"card": "TableCard", "description": "Prices by plan"},
    "name": "pricing",
    "url": "/plans",
    "sx": {"padding": 8},
}
TABLE = {
    "name": "plans",
    "headers": [["Plan", {"card": "ClipboardButtonCard", "description": "Copy the price"}]],
    "rows": [["Basic", "5 EUR"], ["Pro", {"card": "BoxCard", "description": "A boxed offer"}]],
    "row_urls": [None, "/pro"],
    "sx": {},
    "sxMap": {"row": {"height": 20}},
}


@pytest.mark.parametrize("cls, record, sub_tasks, renamed", [
    (BoxCard, BOX, lambda r: [r.child], {}),
    (TableCard, TABLE, lambda r: [r.headers[0][1], r.rows[1][1]], {"row_urls": "rowUrls"}),
])
def test_shipped_card_agent_answers_a_record(cls, record, sub_tasks, renamed):
    agent = cls.as_agent(model="local-model")
    # Style dictionaries take any key, which the SDK's strict schema cannot
    # state: such a card's record is run with its non-strict schema.
    with pytest.raises(UserError, match="strict"):
        AgentOutputSchema(agent.output_type).json_schema()
    agent = agent.clone(output_type=AgentOutputSchema(agent.output_type, strict_json_schema=False))
    model = ModelStandIn([final(record)])
    with serving_in_thread(model.app) as base_url:
        result = run_agent(base_url, agent, "a pricing table")

    out = result.final_output
    assert type(out).__name__ == cls.__name__ + "WithTasks" and isinstance(out, Card)
    assert all(type(t) is AgentSubTask for t in sub_tasks(out))
    document = {renamed.get(k, k): v for k, v in record.items()}
    assert out.generate() == {"card": cls.__name__ + "WithTasks", "data": document}
    [request] = model.requests
    response_format = request["response_format"]["json_schema"]
    assert response_format["strict"] is False
    assert "AgentSubTask" in response_format["schema"]["$defs"]
