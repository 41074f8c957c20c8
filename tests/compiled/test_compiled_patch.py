"""Card.diff and Card.apply_patch, and classes compiled by qexcompile."""
import copy
import re
import subprocess
import sys
from dataclasses import dataclass, field
from typing import Any, Dict

import jsonpatch
import pytest

from zindora.fields.card import Card, CardCompilation, InputCard, qexcompile

from compiled_models import CHANGES, Field, Note, Panel, Styled, sample_note

@pytest.mark.parametrize("kind", [Note, Styled])
@pytest.mark.parametrize("change", list(CHANGES))
def test_diff_then_apply_patch_gives_the_other_document(kind, change):
    a = sample_note(kind)
    b = sample_note(kind)
    CHANGES[change](b)
    before = copy.deepcopy(a.generate())
    patch = a.diff(b)
    assert isinstance(patch, jsonpatch.JsonPatch)
    assert a.apply_patch(patch) == b.generate()
    assert a.apply_patch(patch.patch) == b.generate()  # a list of operations serves too
    assert a.generate() == before
    assert (patch.patch == []) == (change == "nothing")


def test_diff_across_card_types_and_containers():
    a = Panel(items=[sample_note(), Field(value="1")])
    b = Panel(items=[Field(value="2"), sample_note(Styled)])
    assert a.apply_patch(a.diff(b)) == b.generate()

    class Generates:  # any object with generate() serves as the other card
        def generate(self):
            return {"card": "Else", "data": {}}

    assert a.apply_patch(a.diff(Generates())) == {"card": "Else", "data": {}}


def test_apply_patch_that_does_not_apply_raises_the_library_error():
    note = sample_note()
    before = note.generate()
    with pytest.raises(jsonpatch.JsonPatchException):
        note.apply_patch([{"op": "remove", "path": "/data/missing"}])
    with pytest.raises(jsonpatch.JsonPatchTestFailed):
        note.apply_patch([{"op": "test", "path": "/data/text", "value": "other"}])
    assert note.generate() == before


@pytest.mark.parametrize("call", [
    lambda: Card.diff(), lambda: sample_note().diff(), lambda: sample_note().apply_patch(),
    lambda: sample_note().diff(sample_note(), 1), lambda: sample_note().apply_patch([], x=1),
])
def test_patch_methods_reject_wrong_arguments(call):
    with pytest.raises(TypeError):
        call()


# ---- qexcompile -------------------------------------------------------------


def fresh_compiled(init_kind="positional", doc_generate=False):
    """A new custom card class over Note, compiled."""
    if init_kind == "positional":
        class Compiled(Note):
            def __init__(self, name):
                super().__init__(name=name, text="fixed", tags=["t"], style={"font": {"size": 1}})
    elif init_kind == "keyword-only":
        class Compiled(Note):
            def __init__(self, *, name):
                super().__init__(name=name, text="fixed", tags=["t"], style={"font": {"size": 1}})
    else:  # a record whose other fields are not constructor parameters
        @dataclass
        class Compiled(Note):
            text: str = field(default="fixed", init=False)
            tags: list = field(default_factory=lambda: ["t"], init=False)
            style: dict = field(default_factory=lambda: {"font": {"size": 1}}, init=False)
    if doc_generate:
        def generate(self) -> Dict[str, Any]:
            """The card's own document, with a marker."""
            doc = super(Compiled, self).generate()
            doc["data"]["own"] = True
            return doc
        Compiled.generate = generate
    return Compiled, qexcompile(Compiled)


@pytest.mark.parametrize("init_kind", ["positional", "keyword-only", "record"])
def test_qexcompile_sets_base_and_generates_patches(init_kind):
    cls, result = fresh_compiled(init_kind)
    assert result is cls
    assert set(vars(cls)) >= {"generate", "compiled"}
    compiled = cls.compiled
    assert type(compiled) is CardCompilation and compiled.name == "Compiled"
    base_name = compiled.content["data"]["name"]
    assert re.fullmatch(r"[0-9a-f]{32}", base_name)
    assert compiled.content == {"card": "Compiled" if init_kind == "record" else "Note",
                                "data": {"name": base_name, "text": "fixed", "tags": ["t"],
                                         "style": {"font": {"size": 1}}}}

    one, two = cls(name="one"), cls(name="two")
    doc = one.generate()
    assert list(doc) == ["card", "data"] and list(doc["data"]) == ["name", "patch"]
    assert doc == {"card": "CompiledCard",
                   "data": {"name": "Compiled", "patch": [{"op": "replace", "path": "/data/name", "value": "one"}]}}
    assert two.generate()["data"]["name"] == "Compiled"
    assert two.generate()["data"]["patch"] != doc["data"]["patch"]

    # Base + patch is the instance's full document, after any change.
    for change in CHANGES.values():
        card = cls(name="one")
        change(card)
        full = Card.generate(card) if init_kind == "record" else Note.generate(card)
        assert jsonpatch.apply_patch(compiled.content, card.generate()["data"]["patch"]) == full


def test_instance_equal_to_the_base_has_an_empty_patch():
    cls, _ = fresh_compiled()
    same = cls(name=cls.compiled.content["data"]["name"])
    assert same.generate() == {"card": "CompiledCard", "data": {"name": "Compiled", "patch": []}}


def test_compiled_generate_carries_the_old_generate_attributes():
    cls, _ = fresh_compiled(doc_generate=True)
    new = vars(cls)["generate"]
    old = new.__wrapped__
    for attr in ("__name__", "__qualname__", "__doc__", "__module__"):
        assert getattr(new, attr) == getattr(old, attr)
    assert new.__doc__ == "The card's own document, with a marker."
    # The class's own generate ran for the base and runs for every document.
    assert cls.compiled.content["data"]["own"] is True
    card = cls(name="x")
    card.text = "changed"
    full = old(card)
    assert jsonpatch.apply_patch(cls.compiled.content, card.generate()["data"]["patch"]) == full


def test_subclasses_inherit_the_compiled_generate():
    cls, _ = fresh_compiled()

    class Child(cls):
        pass

    doc = Child(name="c").generate()
    assert doc["card"] == "CompiledCard" and doc["data"]["name"] == "Compiled"
    # diff and apply_patch then work on the compiled documents.
    a, b = cls(name="a"), cls(name="b")
    assert a.apply_patch(a.diff(b)) == b.generate()


def test_generate_keeps_the_library_its_compilation_imported(monkeypatch):
    cls, _ = fresh_compiled()
    monkeypatch.setitem(sys.modules, "jsonpatch", None)
    assert cls(name="z").generate()["data"]["patch"] == [{"op": "replace", "path": "/data/name", "value": "z"}]
    with pytest.raises(ImportError):
        sample_note().diff(sample_note())
    with pytest.raises(ImportError):
        sample_note().apply_patch([])
    with pytest.raises(ImportError):  # imported before the class is checked
        qexcompile(Card)


def test_card_modules_import_without_jsonpatch():
    code = ("import sys; sys.modules['jsonpatch'] = None\n"
            "import zindora.fields.card, zindora.fields.common.compiled\n"
            "print('ok')")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


class Mixin:
    pass


class MixinFirst(Mixin, Note):
    def __init__(self, name):
        super().__init__(name=name)


class ExtraDefault(Note):
    def __init__(self, name, extra=None):
        super().__init__(name=name)


class OtherName(Note):
    def __init__(self, card_name):
        super().__init__(name=card_name)


@dataclass
class MoreFields(Note):
    mood: str = "calm"


class NoName(Note):
    def __init__(self):
        super().__init__()


class FailingInit(Note):
    def __init__(self, name):
        raise ValueError("cannot build")


class FailingGenerate(Note):
    def __init__(self, name):
        super().__init__(name=name)

    def generate(self):
        raise KeyError("no document")


NOT_CUSTOM = "Compilation can be applied only for custom cards"
BAD_INIT = "Custom card must have no initial arguments except 'name'"

REFUSALS = [
    (Card, RuntimeError, NOT_CUSTOM),
    (InputCard, RuntimeError, NOT_CUSTOM),
    (Note, RuntimeError, NOT_CUSTOM),
    (MixinFirst, RuntimeError, NOT_CUSTOM),
    (ExtraDefault, RuntimeError, BAD_INIT),
    (OtherName, RuntimeError, BAD_INIT),
    (MoreFields, RuntimeError, BAD_INIT),
    (NoName, RuntimeError, BAD_INIT),
    (FailingInit, ValueError, "cannot build"),
    (FailingGenerate, KeyError, "no document"),
]


@pytest.mark.parametrize("cls, error, message", REFUSALS, ids=[r[0].__name__ for r in REFUSALS])
def test_refused_class_is_left_unchanged(cls, error, message):
    before = dict(vars(cls))
    generate, compiled = cls.generate, cls.compiled
    with pytest.raises(error, match=re.escape(message)):
        qexcompile(cls)
    assert dict(vars(cls)) == before
    assert cls.generate is generate and cls.compiled is compiled is None


@pytest.mark.parametrize("thing", [sample_note(), 3, None, "Note", [Note]])
def test_anything_but_a_class_is_not_custom(thing):
    with pytest.raises(RuntimeError, match=NOT_CUSTOM):
        qexcompile(thing)


def test_qexcompile_signature():
    import inspect

    assert str(inspect.signature(qexcompile)) == "(card_type: 'Type[TCard]') -> 'Type[TCard]'"
    assert str(inspect.signature(Card.diff)) == "(self, other: \"'Card'\") -> 'Any'"
    assert str(inspect.signature(Card.apply_patch)) == "(self, patch: 'Any') -> 'Any'"
