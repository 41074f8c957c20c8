"""CompiledCard: a card sent as a patch against its wrapped card's document
of the moment it was built."""
import copy
import inspect
from dataclasses import fields, is_dataclass

import jsonpatch
import pytest

import zindora.fields.common.compiled as compiled_module
from zindora.fields.card import Card, CardCompilation
from zindora.fields.common.compiled import CompiledCard

from compiled_models import CHANGES, Field, Note, Panel, Styled, sample_note


def test_record_shape():
    assert compiled_module.Card is Card and compiled_module.CardCompilation is CardCompilation
    assert is_dataclass(CompiledCard) and issubclass(CompiledCard, Card)
    assert [(f.name, f.type) for f in fields(CompiledCard)] == [
        ("name", "str"), ("fields", "Card"), ("_compiled_content", "Optional[CardCompilation]")]
    assert str(inspect.signature(CompiledCard)) == (
        "(name: 'str', fields: 'Card', _compiled_content: 'Optional[CardCompilation]' = None) -> None")
    own = [n for n in vars(CompiledCard) if n in ("__post_init__", "generate", "compile", "children")]
    assert own == ["__post_init__", "generate", "compile", "children"]
    assert str(inspect.signature(CompiledCard.generate)) == "(self) -> 'dict'"
    assert str(inspect.signature(CompiledCard.compile)) == "(self) -> 'CardCompilation'"
    assert str(inspect.signature(CompiledCard.children)) == "(self) -> 'list'"
    assert str(inspect.signature(CompiledCard.__post_init__)) == "(self) -> 'None'"


@pytest.mark.parametrize("kind", [Note, Styled])
@pytest.mark.parametrize("change", list(CHANGES))
def test_base_plus_patch_is_the_wrapped_cards_current_document(kind, change):
    wrapped = sample_note(kind)
    original = copy.deepcopy(wrapped.generate())
    card = CompiledCard(name="comp", fields=wrapped)
    compilation = card.compile()
    CHANGES[change](wrapped)
    doc = card.generate()
    assert list(doc) == ["card", "data"] and list(doc["data"]) == ["name", "patch"]
    assert doc["card"] == "CompiledCard" and doc["data"]["name"] == "comp"
    assert jsonpatch.apply_patch(compilation.content, doc["data"]["patch"]) == wrapped.generate()
    # The base is the document of the moment of building, whatever changed
    # in place since; compile() hands out the same record every time.
    assert card.compile() is compilation
    assert compilation.content == original
    assert compilation.name == "comp"


def test_unchanged_card_and_one_text_change():
    note = sample_note()
    card = CompiledCard("comp", note)
    assert card.generate() == {"card": "CompiledCard", "data": {"name": "comp", "patch": []}}
    note.text = "bye"
    assert card.generate()["data"]["patch"] == [{"op": "replace", "path": "/data/text", "value": "bye"}]


def test_the_wrapped_card_rebound_shows_only_in_the_patch():
    card = CompiledCard("comp", sample_note())
    base = copy.deepcopy(card.compile().content)
    other = Panel(items=[Field(value="x")])
    card.fields = other
    assert jsonpatch.apply_patch(card.compile().content, card.generate()["data"]["patch"]) == other.generate()
    assert card.compile().content == base


def test_given_compilation_is_replaced_by_the_computed_base():
    given = CardCompilation(name="given", content={"card": "X", "data": {}})
    note = sample_note()
    card = CompiledCard("comp", note, given)
    assert card._compiled_content is not given
    assert card._compiled_content == CardCompilation(name="comp", content=note.generate())


def test_two_compiled_cards_of_one_card_keep_their_own_bases():
    note = sample_note(Styled)
    first = CompiledCard("first", note)
    note.style["color"] = "red"
    note.tags.append("c")
    second = CompiledCard("second", note)
    assert first.compile().content != second.compile().content
    assert second.generate()["data"]["patch"] == []
    assert jsonpatch.apply_patch(first.compile().content, first.generate()["data"]["patch"]) == note.generate()


def test_card_tree_sees_the_wrapped_cards_only():
    leaf = sample_note()
    assert CompiledCard("c", leaf).children() == [leaf]
    panel = Panel(items=[leaf, Field()])
    card = CompiledCard("c", panel)
    kids = card.children()
    assert kids == panel.children() and all(k is not card for k in kids)
    assert card.get_supported_events() == []
    assert set(card.child_loc) == {"panel", "n", "field"}
    with pytest.raises(RuntimeError, match="Required socketio support"):
        card.create_event("x")


def test_construction_and_generate_failures():
    with pytest.raises(AttributeError):
        CompiledCard("c", object())

    class Fragile(Note):
        fail = False

        def generate(self):
            if self.fail:
                raise ValueError("broken")
            return super().generate()

    fragile = Fragile()
    card = CompiledCard("c", fragile)
    fragile.fail = True
    with pytest.raises(ValueError, match="broken"):
        card.generate()
    with pytest.raises(ValueError, match="broken"):
        CompiledCard("d", fragile)


@pytest.mark.parametrize("call", [
    lambda c: c.generate(1), lambda c: c.compile(x=1), lambda c: c.children(None), lambda c: CompiledCard("c"),
])
def test_wrong_arguments_are_type_errors(call):
    card = CompiledCard("c", sample_note())
    with pytest.raises(TypeError):
        call(card)


def test_generate_imports_jsonpatch_when_called(monkeypatch):
    import sys

    monkeypatch.setitem(sys.modules, "jsonpatch", None)
    card = CompiledCard("c", sample_note())  # construction does not need it
    with pytest.raises(ImportError):
        card.generate()
