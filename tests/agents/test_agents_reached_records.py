"""Card.as_agent on a developer's card whose fields are other record classes:
the classes reached are never changed, and those holding a card somewhere
are asked of the model as sub-task forms that come back as the real classes."""
import dataclasses
import json
import textwrap
from typing import List, Optional

import pytest
from agents.agent_output import AgentOutputSchema

from fresh_process import run_probe
from serving_helpers import serving_in_thread
from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.table import TableCard
from zindora.types import AgentSubTask

from agent_cards import Chain, Page
from model_stand_in import ModelStandIn, final, run_agent
from text_cards import Shelf

# In a fresh interpreter, so no earlier call in the process has described the
# shipped classes: a developer's card holds one of them (alone and in a list);
# every class of the card package changes only as describing it may change it
# (library_state.py), after a call that succeeds and after one that fails once
# the shipped class has been described, and the library then answers for each
# as in a fresh interpreter.
PROBE = textwrap.dedent('''
    import dataclasses, importlib, json, pkgutil, sys, warnings
    from typing import List
    import zindora.fields
    from zindora.fields.card import Card
    import library_state as ls

    module_name, class_name = sys.argv[1:]
    shipped = getattr(importlib.import_module(module_name), class_name)
    for info in pkgutil.walk_packages(zindora.fields.__path__, "zindora.fields."):
        importlib.import_module(info.name)
    records = ls.classes_of([m for name, m in list(sys.modules.items()) if name.startswith("zindora.")])

    def unchanged(before):
        return ls.changes(before, ls.snapshot(records), ls.made_since(before, Card), record_base=Card)

    @dataclasses.dataclass
    class Holder(Card):
        """Holds a shipped card."""

        part: shipped
        parts: List[shipped] = dataclasses.field(default_factory=list)

    @dataclasses.dataclass
    class Refused(Card):
        """A record whose schema cannot be made."""

        text: str = ""

        @classmethod
        def json_schema(cls, *args, **kwargs):
            raise RuntimeError("no schema here")

    @dataclasses.dataclass
    class FailingHolder(Card):
        """Holds a shipped card, then a record that fails."""

        part: shipped
        refused: Refused = None

    report = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # fields the schema cannot describe, such as a style record
        before = ls.snapshot(records)
        first = Holder.as_agent()
        report["after_success"] = unchanged(before)
        try:
            FailingHolder.as_agent()
            report["failure"] = None
        except Exception as e:
            report["failure"] = f"{type(e).__name__}: {e}"
        report["after_failure"] = unchanged(before)
        second = Holder.as_agent()
    report["calls_agree"] = first.instructions == second.instructions
    report["own_class"] = first.output_type is Holder
    report["answers"] = ls.library_answers(records)
    print(json.dumps(report))
''')

# What the library answers for every class of the card package, untouched.
FRESH = textwrap.dedent('''
    import importlib, json, pkgutil, sys, warnings
    import zindora.fields
    import library_state as ls

    importlib.import_module(sys.argv[1])
    for info in pkgutil.walk_packages(zindora.fields.__path__, "zindora.fields."):
        importlib.import_module(info.name)
    records = ls.classes_of([m for name, m in list(sys.modules.items()) if name.startswith("zindora.")])
    print(json.dumps({"answers": ls.library_answers(records)}))
''')


SHIPPED = {
    "HTMLEmbedCard": "zindora.fields.common.glosset",
    "ClipboardButtonCard": "zindora.fields.buttons.snapquill",
    "BoxCard": "zindora.fields.containers.box",
    "TableCard": "zindora.fields.containers.table",
    "MotionBoxCard": "zindora.fields.containers.pravine",
    "ImageEmbedCard": "zindora.fields.common.lumisk",
    "FABCard": "zindora.fields.containers.fab",
}


@pytest.mark.parametrize("cls", list(SHIPPED))
def test_a_shipped_field_type_changes_only_what_the_library_does(cls):
    report = run_probe(PROBE, SHIPPED[cls], cls)
    assert report["after_success"] == []
    assert report["failure"] == "RuntimeError: no schema here"
    assert report["after_failure"] == []
    assert report["answers"] == run_probe(FRESH, SHIPPED[cls], cls)["answers"]
    assert report["calls_agree"]
    # A shipped class holding no card keeps the developer's card as its record.
    assert report["own_class"] is (cls in ("HTMLEmbedCard", "ClipboardButtonCard", "ImageEmbedCard"))


def fields_of(record):
    return {f.name: f.type for f in dataclasses.fields(record)}


def test_a_container_holding_a_card_becomes_a_sub_task_form():
    out = Page.as_agent().output_type
    assert out.__name__ == "PageWithTasks" and out.__bases__ == (Card,)
    box = fields_of(out)["highlights"]
    assert box is not BoxCard and box.__name__ == "BoxCard" and box.__bases__ == (Card,)
    assert box.__module__ == BoxCard.__module__ and box.__doc__ == BoxCard.__doc__
    assert fields_of(box) == {"child": AgentSubTask, "name": Optional[str], "url": Optional[str],
                              "sx": Optional[dict]}
    [table] = fields_of(out)["tables"].__args__
    assert table.__name__ == "TableCard" and table is not TableCard
    # Messaging settings with defaults are left to the real class.
    assert list(fields_of(table)) == ["name", "headers", "rows", "row_urls", "sx", "sxMap"]
    assert fields_of(table)["rows"] == List[List[str | AgentSubTask]]


def test_forms_reach_themselves_through_optional_dict_and_text_types():
    out = Chain.as_agent().output_type
    chain = fields_of(out)["next"].__args__[0]
    # One form per class and call, also when the class reaches itself.
    assert chain.__name__ == "Chain" and chain is not Chain
    assert fields_of(chain)["next"] == Optional[chain] and fields_of(chain)["after"] == Optional[chain]
    assert fields_of(out)["after"] == Optional[chain]
    assert fields_of(chain)["boxes"].__args__[1] is fields_of(out)["boxes"].__args__[1]
    shelf = fields_of(Shelf.as_agent().output_type)
    box = shelf["featured"].__args__[0]
    assert box.__name__ == "BoxCard" and shelf["rows"] == List[List[box | str]]
    # Two calls: new forms, the same schema.
    assert Chain.as_agent().instructions == Chain.as_agent().instructions


def test_forms_read_from_the_model_answer_become_the_real_classes():
    out = Chain.as_agent().output_type
    box = {"child": {"card": "TextCard", "description": "a word"}, "name": "b", "url": None, "sx": None}
    answer = {"response": {
        "boxes": {"k": box},
        "next": {"boxes": {}, "next": {"boxes": {"j": box}, "next": None, "after": None, "label": "c"},
                 "after": None, "label": "b"},
        "after": None,
        "label": "a",
    }}
    record = AgentOutputSchema(out, strict_json_schema=False).validate_json(json.dumps(answer))
    assert type(record) is out
    sub_task = AgentSubTask(card="TextCard", description="a word")
    assert type(record.boxes["k"]) is BoxCard and record.boxes["k"] == BoxCard(child=sub_task, name="b", sx=None)
    assert type(record.next) is Chain and type(record.next.next) is Chain
    assert record.next.next == Chain(boxes={"j": BoxCard(child=sub_task, name="b", sx=None)}, label="c")
    assert json.loads(json.dumps(record.generate()))["data"]["next"]["next"]["boxes"]["j"]["child"] == {
        "card": "TextCard", "description": "a word"}


PAGE = {
    "title": "Plans",
    "highlights": {"child": {"card": "TextCard", "description": "Our best offer"}, "name": "offer",
                   "url": "/offer", "sx": {"padding": 8}},
    "tables": [{
        "name": "plans",
        "headers": [["Plan", "Price"]],
        "rows": [["Basic", "5 EUR"], ["Pro", {"card": "ClipboardButtonCard", "description": "Copy the code"}]],
        "row_urls": [None, "/pro"],
        "sx": {},
        "sxMap": {"row": {"height": 20}},
    }],
}


def test_page_of_boxes_and_tables_agent_answers_real_cards():
    agent = Page.as_agent(model="local-model")
    # Style dictionaries take any key: the SDK's non-strict schema states them.
    agent = agent.clone(output_type=AgentOutputSchema(agent.output_type, strict_json_schema=False))
    model = ModelStandIn([final(PAGE)])
    with serving_in_thread(model.app) as base_url:
        result = run_agent(base_url, agent, "a page of plans")

    page = result.final_output
    assert type(page).__name__ == "PageWithTasks"
    assert type(page.highlights) is BoxCard and type(page.tables[0]) is TableCard
    assert page.highlights.child == AgentSubTask(card="TextCard", description="Our best offer")
    assert page.tables[0].rows[1][1] == AgentSubTask(card="ClipboardButtonCard", description="Copy the code")
    document = page.generate()
    assert json.loads(json.dumps(document)) == document
    table = {**PAGE["tables"][0], "useSocketioSupport": False, "useCentrifugeSupport": False,
             "useMittSupport": False, "centrifugeChannel": None}
    table["rowUrls"] = table.pop("row_urls")
    assert document == {"card": "PageWithTasks", "data": {**PAGE, "tables": [table]}}

    [request] = model.requests
    schema = request["response_format"]["json_schema"]["schema"]
    assert {"BoxCard", "TableCard", "AgentSubTask"} <= set(schema["$defs"])
    assert "use_socketio_support" not in schema["$defs"]["TableCard"]["properties"]
