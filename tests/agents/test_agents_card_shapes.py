"""Card.as_agent on card classes of every shape a developer writes: each gets
an agent whose instructions name every field, the same on a second call and
the same as the schema library gives for the record itself; no class the call
reaches is changed, and no hook of the developer's runs for a class the call
makes."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

# One shape per fresh interpreter, so no earlier call has described a class.
PROBE = textwrap.dedent('''
    import dataclasses, importlib, json, pkgutil, sys, warnings
    import agents
    import zindora.fields
    from zindora.fields.card import Card
    from zindora.types import AgentSubTask

    warnings.simplefilter("ignore")
    module_name, class_name, compare_with_library = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
    module = importlib.import_module(module_name)
    cls = getattr(module, class_name)
    for info in pkgutil.walk_packages(zindora.fields.__path__, "zindora.fields."):
        importlib.import_module(info.name)
    watched = {obj for name, m in list(sys.modules.items())
               if name.startswith("zindora.") or name.startswith("card_shapes")
               for obj in vars(m).values() if isinstance(obj, type)}
    watched |= {cls, AgentSubTask}
    for f in dataclasses.fields(cls):
        if isinstance(f.type, type):
            watched.add(f.type)

    def snapshot():
        state = {}
        for c in watched:
            own = dict(vars(c))
            key = f"{c.__module__}.{c.__qualname__}"
            state[key] = {
                "names": sorted(own),
                "annotations": {k: id(v) for k, v in own.get("__annotations__", {}).items()},
                "types": ({f.name: id(f.type) for f in dataclasses.fields(c)}
                          if "__dataclass_fields__" in own else {}),
                "caches": {k: repr(sorted(map(repr, v))) for k, v in own.items()
                           if k.startswith("_JsonSchemaMixin__") and isinstance(v, (dict, list))},
            }
        hooks = {}
        if hasattr(module, "REGISTRY"):
            hooks["registry"] = {k: id(v) for k, v in module.REGISTRY.items()}
        if hasattr(module, "Counting"):
            hooks["counting"] = (list(module.Counting.made), list(module.Counting.initialised))
        return state, hooks

    def changes(before, after):
        return sorted(f"{k}: {part}" for k in before[0] for part in before[0][k]
                      if before[0][k][part] != after[0][k][part]) + (
                      ["hooks"] if before[1] != after[1] else [])

    before = snapshot()
    report = {}
    try:
        first = cls.as_agent()
    except Exception as e:
        report["error"] = f"{type(e).__name__}: {e}"
        report["changed"] = changes(before, snapshot())
        print(json.dumps(report))
        sys.exit(0)
    second = cls.as_agent()
    report["changed"] = changes(before, snapshot())
    report["is_agent"] = isinstance(first, agents.Agent)
    report["same_again"] = first.instructions == second.instructions
    schema_text = first.instructions[first.instructions.index("\\n\\n{") + 2:]
    schema = json.loads(schema_text)
    # Fields of record bases stand in the bases' definitions.
    named = set()
    parts = [schema] + schema.get("allOf", [])
    parts += [schema.get("definitions", {}).get(b.__name__, {}) for b in cls.__mro__]
    for part in parts:
        for piece in [part] + part.get("allOf", []):
            named |= set(piece.get("properties", {}))
    output = first.output_type
    mapping = output.field_mapping()
    report["missing"] = sorted(mapping.get(f.name, f.name) for f in dataclasses.fields(output)
                               if mapping.get(f.name, f.name) not in named)
    if cls.__name__ in getattr(module, "REGISTRY", {}):
        made = module.REGISTRY[cls.__name__]()
        report["registry_isinstance"] = isinstance(made, cls)
    if compare_with_library:
        # Last: the library describing the real record writes into it.
        truth = output.json_schema(embeddable=False)
        truth.pop("description", None)
        report["as_library"] = json.dumps(truth, indent=4) == schema_text
    print(json.dumps(report))
''')

SHAPES = "card_shapes"
FUTURE = "card_shapes_future"

# (module, class, whether the schema library can describe the real record,
# what the row covers)
ROWS = [
    (SHAPES, "Labelled", True, "json_schema override calling super(), a card with a field_mapping override"),
    (SHAPES, "Badge", True, "field_mapping override calling super()"),
    (SHAPES, "Holder", True, "generic card"),
    (SHAPES, "Poster", True, "base registering subclasses in __init_subclass__"),
    (SHAPES, "Wall", True, "registered classes reached through fields"),
    (SHAPES, "Notice", True, "base checking the class body in __init_subclass__"),
    (SHAPES, "Metered", True, "metaclass with __new__ and __init__"),
    (SHAPES, "Gauge", True, "a base made by such a metaclass"),
    (SHAPES, "Keyed", True, "keyword-only fields"),
    (SHAPES, "Pictured", False, "fields defaulting to cards"),
    (SHAPES, "Plotted", True, "plain records of the schema library, by default"),
    (SHAPES, "Node", True, "self-reference by text"),
    (SHAPES, "Outer", True, "classes made inside a function"),
    (FUTURE, "Framed", True, "postponed annotations, a type quoted once more"),
    (FUTURE, "Sized", True, "postponed annotations, a plain record and a card declared later"),
    (FUTURE, "Tree", True, "postponed annotations, self-reference"),
]


def run_probe(module, name, compare):
    proc = subprocess.run([sys.executable, "-c", PROBE, module, name, "1" if compare else "0"],
                          capture_output=True, text=True, timeout=300,
                          env={**os.environ, "PYTHONPATH": os.path.dirname(os.path.abspath(__file__))})
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return json.loads(proc.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("module, name, compare, covers", ROWS, ids=[r[1] for r in ROWS])
def test_every_card_shape_gets_an_agent_and_changes_nothing(module, name, compare, covers):
    report = run_probe(module, name, compare)
    assert "error" not in report, report
    assert report["is_agent"]
    assert report["missing"] == []
    assert report["same_again"]
    assert report["changed"] == []
    if "registry_isinstance" in report:
        assert report["registry_isinstance"]
    if compare:
        assert report["as_library"]


def test_a_failing_call_changes_nothing():
    # The schema of the badge's card is made before the origin's default
    # fails to encode.
    report = run_probe(SHAPES, "Broken", False)
    assert report["error"].startswith("AttributeError")
    assert report["changed"] == []


def test_a_default_that_is_a_card_shows_as_its_record(monkeypatch):
    monkeypatch.syspath_prepend(os.path.dirname(os.path.abspath(__file__)))
    from card_shapes import Pictured, Plotted

    def properties(cls):
        text = cls.as_agent().instructions
        return json.loads(text[text.index("\n\n{") + 2:])["properties"]

    assert properties(Pictured)["caption"]["default"] == {"text": "caption"}
    assert properties(Pictured)["notes"]["default"] == [{"text": "one"}]
    assert properties(Plotted)["origin"]["default"] == {"x": 0, "y": 0}
    assert properties(Plotted)["points"]["default"] == [{"x": 1, "y": 2}]
