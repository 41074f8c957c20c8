"""Card.as_agent on every shipped card class, each in a fresh interpreter whose
main module imports no typing names and no card, so nothing of the caller's
can stand in for what the card module declares."""
import base64
import json
import pickle
import subprocess
import sys
import textwrap
from typing import Any, Dict, List, Literal, Optional, Union

import pytest

from zindora.fields.card import CardCompilation
from zindora.fields.style import CSSProperties
from zindora.types import AgentSubTask

PROBE = textwrap.dedent('''
    import base64, dataclasses, importlib, json, pickle, sys, warnings
    from agents.agent_output import AgentOutputSchema
    from dataclasses_jsonschema.type_hints import get_class_type_hints

    module_name, class_name = sys.argv[1:]
    cls = getattr(importlib.import_module(module_name), class_name)
    declared = [f.type for f in dataclasses.fields(cls)]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # fields the schema cannot describe, such as a style record
        first, second = cls.as_agent(), cls.as_agent()
    out = first.output_type
    hints = get_class_type_hints(cls)

    def specs(record):
        return [(f.name, f.type) for f in dataclasses.fields(record)]

    try:
        AgentOutputSchema(out).json_schema()
        strict = True
    except Exception:
        strict = False
    loose = AgentOutputSchema(out, strict_json_schema=False).json_schema()
    print(json.dumps({
        "name": first.name,
        "own_class": out is cls,
        "record": [out.__module__, out.__name__, out.__bases__[0].__name__],
        "fields": base64.b64encode(pickle.dumps(specs(out))).decode(),
        "strict": strict,
        "loose_defs": sorted(loose["$defs"]),
        "sub_task_in_instructions": '"#/definitions/AgentSubTask"' in first.instructions,
        # The library describing a class resolves its text types, nothing else.
        "declared_kept": all(a is b or (isinstance(a, str) and b == hints[f.name])
                             for a, b, f in zip(declared, [f.type for f in dataclasses.fields(cls)],
                                                dataclasses.fields(cls))),
        "calls_agree": first.instructions == second.instructions and specs(out) == specs(second.output_type),
    }))
''')

BOX = [("child", AgentSubTask), ("name", Optional[str]), ("url", Optional[str]), ("sx", Optional[dict])]
SHIPPED = {
    # class: (module, fields of the agent's record, strict schema accepted)
    "SigruneCard": ("zindora.fields.common.sigrune", [("name", str)], True),
    "HTMLEmbedCard": ("zindora.fields.common.glosset", [("name", str), ("html", str)], True),
    "URLBasedModalCard": ("zindora.fields.common.veldrape", [
        ("name", str), ("target_key", str), ("content_map", Dict[str, AgentSubTask]), ("force_key", Optional[str]),
    ], False),
    "ImageEmbedCard": ("zindora.fields.common.lumisk", [("name", str), ("src", Optional[str]), ("sx", dict)], False),
    "CompiledCard": ("zindora.fields.common.compiled", [
        ("name", str), ("fields", AgentSubTask), ("_compiled_content", Optional[CardCompilation]),
    ], False),
    # No card field and no messaging setting: the class itself, texts as declared.
    # Its own class, whose text types the library resolved as it described it.
    "ClipboardButtonCard": ("zindora.fields.buttons.snapquill", [
        ("name", str), ("title", str), ("value", Optional[str]), ("icon_url", Optional[str]),
        ("icon_position", Literal['start', 'end']), ("sx", CSSProperties),
    ], True),
    "TableCard": ("zindora.fields.containers.table", [
        ("name", str), ("headers", List[List[str | AgentSubTask]]), ("rows", List[List[str | AgentSubTask]]),
        ("row_urls", List[Optional[str]]), ("sx", Dict),
        ("sxMap", Dict[Literal["row", "cell", "table"], Any]),
    ], False),
    "BoxCard": ("zindora.fields.containers.box", BOX, False),
    "MotionBoxCard": ("zindora.fields.containers.pravine", [f for f in BOX if f[0] != "url"], False),
    "FABCard": ("zindora.fields.containers.fab", [
        ("fields", List[AgentSubTask]),
        ("position", Literal["top-left", "top-right", "bottom-left", "bottom-right"]),
        ("position_padding", Union[int, str]), ("icon_url", Optional[str]),
        ("sx_map", Dict[Literal["button", "content", "container"], Any]), ("name", Optional[str]),
    ], False),
}


def probe(module, cls):
    proc = subprocess.run([sys.executable, "-c", PROBE, module, cls], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return json.loads(proc.stdout)


@pytest.mark.parametrize("cls", list(SHIPPED))
def test_shipped_card_becomes_an_agent(cls):
    module, fields, strict = SHIPPED[cls]
    report = probe(module, cls)
    assert report["name"] == cls
    own_class = cls == "ClipboardButtonCard"
    assert report["own_class"] is own_class
    if not own_class:
        # A record of its own, on Card, in the card's module.
        assert report["record"] == [module, cls + "WithTasks", "Card"]
    assert pickle.loads(base64.b64decode(report["fields"])) == fields
    # Dictionaries of free keys (styles, maps of cards) need the SDK's
    # non-strict output schema; the rest pass its strict one too.
    assert report["strict"] is strict
    has_sub_task = any("AgentSubTask" in repr(t) for _, t in fields)
    assert report["sub_task_in_instructions"] is has_sub_task
    assert ("AgentSubTask" in report["loose_defs"]) is has_sub_task
    assert report["declared_kept"] and report["calls_agree"]


def test_a_very_deep_field_type_raises_recursion_error():
    # The walk through a field's type is native: a type nested deeper than
    # the interpreter's budget is refused, never a crash of the process.
    code = textwrap.dedent('''
        import dataclasses
        from zindora.fields.card import Card
        deep = Card
        for _ in range(200000):
            deep = list[deep]

        @dataclasses.dataclass
        class Deep(Card):
            """A docstring, so the class is made without printing its signature."""

            kept: deep = None

        try:
            Deep.as_agent()
        except RecursionError as e:
            print("refused:", e)
    ''')
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    assert proc.stdout.startswith("refused: maximum recursion depth exceeded while reading a card field's type")
