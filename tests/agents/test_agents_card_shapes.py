"""Card.as_agent on card classes of every shape a developer writes: each gets
an agent whose instructions name every field, the same on a second call and
the same as the schema library gives for the record itself; the classes the
call reaches change only as the library's own description changes them
(library_state.py), no hook of the developer's runs, and the library answers
for every class afterwards as it does in a fresh interpreter. Shapes the
library cannot describe are refused with an error naming the field."""
import json
import os
import sys
import textwrap

import pytest

from fresh_process import run_probe

HERE = os.path.dirname(os.path.abspath(__file__))

# One shape per fresh interpreter, so no earlier call has described a class.
# With "answers" alone it only reports what the library answers for every
# watched class, as a fresh interpreter does.
PROBE = textwrap.dedent('''
    import dataclasses, importlib, json, pkgutil, sys, warnings
    import agents
    import zindora.fields
    from zindora.fields.card import Card
    from zindora.types import AgentSubTask
    import library_state as ls

    warnings.simplefilter("ignore")
    module_name, class_name, mode = sys.argv[1], sys.argv[2], sys.argv[3]
    module = importlib.import_module(module_name)
    cls = getattr(module, class_name)
    for info in pkgutil.walk_packages(zindora.fields.__path__, "zindora.fields."):
        importlib.import_module(info.name)
    watched = ls.classes_of([m for name, m in list(sys.modules.items())
                             if name.startswith("zindora.") or name.startswith("card_shapes")])
    watched |= {cls, AgentSubTask}
    watched |= {f.type for f in dataclasses.fields(cls) if isinstance(f.type, type)}
    if mode == "answers":
        print(json.dumps({"answers": ls.library_answers(watched)}))
        sys.exit(0)

    def hooks():
        seen = {}
        for name in ("REGISTRY",):
            if hasattr(module, name):
                seen[name] = {k: id(v) for k, v in getattr(module, name).items()}
        for meta in ("Counting",):
            if hasattr(module, meta):
                seen[meta] = (list(getattr(module, meta).made), list(getattr(module, meta).initialised))
        if hasattr(module, "Tracing"):
            seen["Tracing"] = list(module.Tracing.seen)
        if hasattr(module, "Hooked"):
            seen["Hooked"] = list(module.Hooked.calls)
        if hasattr(module, "SET_NAME_CALLS"):
            seen["SET_NAME_CALLS"] = list(module.SET_NAME_CALLS)
        return seen

    before, hooks_before, alive = ls.snapshot(watched), hooks(), ls.all_classes()
    report = {}

    def changed():
        made = ls.all_classes() - alive
        found = ls.changes(before, ls.snapshot(watched), made, record_base=Card)
        return found + [f"hook {k}" for k, v in hooks().items() if hooks_before.get(k) != v]

    try:
        first = cls.as_agent()
    except Exception as e:
        report["error"] = f"{type(e).__name__}: {e}"
        report["changed"] = changed()
        report["answers"] = ls.library_answers(watched)
        print(json.dumps(report))
        sys.exit(0)
    second = cls.as_agent()
    report["changed"] = changed()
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
    report["marks"] = sorted(k for k in schema if k.startswith("x-"))
    if cls.__name__ in getattr(module, "REGISTRY", {}):
        report["registry_isinstance"] = isinstance(module.REGISTRY[cls.__name__](), cls)
    truth = output.json_schema(embeddable=False)
    truth.pop("description", None)
    report["as_library"] = json.dumps(truth, indent=4) == schema_text
    report["answers"] = ls.library_answers(watched)
    print(json.dumps(report))
''')

SHAPES = "card_shapes"
FUTURE = "card_shapes_future"
ALIASES = "card_shapes_aliases"
NEEDS_ALIASES = pytest.mark.skipif(sys.version_info < (3, 12), reason="type aliases are Python 3.12 syntax")

# (module, class, the marks its own schema overrides add, what the row covers)
ROWS = [
    (SHAPES, "Labelled", ["x-labelled"], "json_schema override calling super(), a card with a field_mapping override"),
    (SHAPES, "Badge", [], "field_mapping override calling super()"),
    (SHAPES, "Holder", [], "generic card"),
    (SHAPES, "Poster", [], "base registering subclasses in __init_subclass__"),
    (SHAPES, "Wall", [], "registered classes reached through fields"),
    (SHAPES, "Notice", [], "base checking the class body in __init_subclass__"),
    (SHAPES, "Metered", [], "metaclass with __new__ and __init__"),
    (SHAPES, "Gauge", [], "a base made by such a metaclass"),
    (SHAPES, "Keyed", [], "keyword-only fields"),
    (SHAPES, "Pictured", [], "fields defaulting to cards"),
    (SHAPES, "Plotted", [], "plain records of the schema library, by default"),
    (SHAPES, "Node", [], "self-reference by text"),
    (SHAPES, "Outer", [], "classes made inside a function"),
    (FUTURE, "Framed", [], "postponed annotations, a type quoted once more"),
    (FUTURE, "Sized", [], "postponed annotations, a plain record and a card declared later"),
    (FUTURE, "Tree", [], "postponed annotations, self-reference"),
    (SHAPES, "Wrapped", ["x-wrapped"], "super() in an override behind a functools.wraps decorator"),
    (SHAPES, "Cached", [], "super() in a field_mapping override cached by functools.cache"),
    (SHAPES, "Loud", ["x-loud"], "super() in an override made by a classmethod subclass"),
    (SHAPES, "Named", ["x-named"], "super(MyCard, cls) in an override"),
    (SHAPES, "Release", ["x-version"], "an override testing issubclass(cls, a marker base)"),
    (SHAPES, "Dark", ["x-theme"], "an override calling the card's own metaclass"),
    (SHAPES, "Mixed", [], "a mixin whose metaclass defines mro() and __setattr__, holding a box"),
    (SHAPES, "PluginCard", [], "a base whose plugins are listed by __subclasses__(), holding a box"),
    (SHAPES, "Hooking", [], "a card base with a __subclasshook__"),
    (SHAPES, "CaptionedBox", [], "dataclass(kw_only=True): a required field after a base's defaults"),
    (SHAPES, "Album", [], "such a class reached through a field"),
    (SHAPES, "Marked", [], "a required field after a KW_ONLY marker and defaulted fields"),
    (SHAPES, "Covered", [], "a box, a plain record and Card, each behind a NewType"),
    (SHAPES, "Spotted", [], "a reached record holding a plain record behind a NewType"),
    (SHAPES, "Tagged", [], "a default whose class defines __set_name__, beside a box"),
    (SHAPES, "Boxes", [], "a parameterised generic record holding a card"),
    (SHAPES, "Noted", [], "a box behind Annotated"),
    (SHAPES, "NotedCard", [], "Card itself behind Annotated"),
    pytest.param(ALIASES, "Aliased", [], "a box behind a type alias", marks=NEEDS_ALIASES),
    pytest.param(ALIASES, "AliasedCard", [], "Card itself behind a generic type alias", marks=NEEDS_ALIASES),
]

# (module, class, words the error must hold: the card and the field)
REFUSED = [
    (SHAPES, "Loose", ["Loose.as_agent()", "'anything'", "JsonSchemaMixin"]),
    (SHAPES, "Gallery", ["Gallery.as_agent()", "Framing", "'scale'", "InitVar"]),
    # A card that only a generic class that is no record holds: {} in the schema.
    (SHAPES, "Sleeved", ["Sleeved.as_agent()", "'box'", "BoxCard", "no record"]),
    # A type alias naming itself around a card: no form can stand for it.
    pytest.param(ALIASES, "Grown", ["Grown.as_agent()", "'tree'", "names itself"], marks=NEEDS_ALIASES),
    # A type alias whose value does not evaluate: neither schema could describe it.
    pytest.param(ALIASES, "Unresolved", ["Unresolved.as_agent()", "'part'", "Unknown does not evaluate",
                                         "NameError"], marks=NEEDS_ALIASES),
    # A default JSON cannot write, refused before any record is made.
    (SHAPES, "Shaped", ["Shaped.as_agent()", "'kind'", "Object of type type is not JSON serializable"]),
]


def run_shape(module, name, mode="agent"):
    return run_probe(PROBE, module, name, mode)


@pytest.mark.parametrize("module, name, marks, covers", ROWS,
                         ids=[(r.values if hasattr(r, "values") else r)[1] for r in ROWS])
def test_every_card_shape_gets_an_agent_and_changes_only_what_the_library_does(module, name, marks, covers):
    report = run_shape(module, name)
    assert "error" not in report, report
    assert report["is_agent"]
    assert report["missing"] == []
    assert report["same_again"]
    assert report["changed"] == []
    assert report["marks"] == marks
    if "registry_isinstance" in report:
        assert report["registry_isinstance"]
    assert report["as_library"]
    assert report["answers"] == run_shape(module, name, "answers")["answers"]


@pytest.mark.parametrize("module, name, words", REFUSED,
                         ids=[(r.values if hasattr(r, "values") else r)[1] for r in REFUSED])
def test_a_shape_the_agent_cannot_answer_is_refused_by_name(module, name, words):
    report = run_shape(module, name)
    assert report["error"].startswith("TypeError: ")
    for word in words:
        assert word in report["error"]
    assert report["changed"] == []
    assert report["answers"] == run_shape(module, name, "answers")["answers"]


def test_a_failing_call_changes_only_what_the_library_does():
    # The schema of the badge's card is made before the origin's default
    # fails to encode, as it does when the library is called alone.
    report = run_shape(SHAPES, "Broken")
    assert report["error"].startswith("AttributeError")
    assert report["changed"] == []
    assert report["answers"] == run_shape(SHAPES, "Broken", "answers")["answers"]


def test_a_default_that_is_a_card_shows_as_its_record(monkeypatch):
    monkeypatch.syspath_prepend(HERE)
    from card_shapes import Pictured, Plotted

    def properties(cls):
        text = cls.as_agent().instructions
        return json.loads(text[text.index("\n\n{") + 2:])["properties"]

    assert properties(Pictured)["caption"]["default"] == {"text": "caption"}
    assert properties(Pictured)["notes"]["default"] == [{"text": "one"}]
    assert properties(Plotted)["origin"]["default"] == {"x": 0, "y": 0}
    assert properties(Plotted)["points"]["default"] == [{"x": 1, "y": 2}]
    # The library describing the card alone writes the same.
    assert Pictured.json_schema()["properties"]["caption"]["default"] == {"text": "caption"}
