"""Leak check of the compilation entry points: over many calls, the
reference counts of their arguments and the traced memory stay put."""
import gc
import weakref

import pytest

from zindora.async_page import AsyncPage
from zindora.fields.card import Card, qexcompile
from zindora.fields.common.compiled import CompiledCard
from zindora.velmoor import Web

from compiled_models import Note, Panel, Styled, sample_note
from leak_check import assert_steady, raising, repeat

CALLS = 2000


class Compiled(Note):
    def __init__(self, name):
        super().__init__(name=name, text="t")


qexcompile(Compiled)


class Page(AsyncPage):
    is_compiled = True


a = sample_note()
b = sample_note(Styled)
b.style["font"]["size"] = 5
ops = a.diff(sample_note(Styled)).patch
wrapped = sample_note(Styled)
compiled_card = CompiledCard("c", wrapped)
wrapped.tags.append("changed")
instance = Compiled(name="i")
web = Web({"p": Page(Panel(items=[compiled_card, instance])), "q": "p"}, disable_serving=True)
exclude = ["none"]
bad_patch = [{"op": "remove", "path": "/missing"}]


def fresh_class():
    class Fresh(Note):
        def __init__(self, name):
            super().__init__(name=name)

        def generate(self):
            return super().generate()  # a __class__ cell: the class refers to itself

    qexcompile(Fresh)
    Fresh(name="x").generate()


OPERATIONS = {
    "diff": lambda: a.diff(b),
    "apply_patch": lambda: a.apply_patch(ops),
    "apply_patch-error": lambda: raising(a.apply_patch, bad_patch),
    "compiled-class-generate": lambda: instance.generate(),
    "qexcompile-refused": lambda: raising(qexcompile, Note),
    "qexcompile-refused-init": lambda: raising(qexcompile, Panel),
    "qexcompile-fresh-class": fresh_class,
    "CompiledCard": lambda: CompiledCard("x", wrapped),
    "CompiledCard-error": lambda: raising(CompiledCard, "x", exclude),
    "CompiledCard.generate": lambda: compiled_card.generate(),
    "CompiledCard.compile": lambda: compiled_card.compile(),
    "CompiledCard.children": lambda: compiled_card.children(),
    "Web.compile": lambda: web.compile(None, exclude_routes=exclude),
    "Web.compile-error": lambda: raising(web.compile, "text path"),
}

WATCHED = [a, b, ops, wrapped, compiled_card, instance, web, exclude, bad_patch, Compiled, Note, Card]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS, warmup=100, traced_warmup=100)


def test_compiled_class_is_collected_with_its_cycle():
    def make():
        class Gone(Note):
            def __init__(self, name):
                super().__init__(name=name)

            def generate(self):
                return super().generate()

        qexcompile(Gone)
        return weakref.ref(Gone)

    ref = make()
    gc.collect()
    assert ref() is None


def test_content_file_writes_do_not_leak(tmp_path):
    assert_steady(repeat(lambda: web.compile(tmp_path)), WATCHED + [tmp_path], calls=CALLS, warmup=300,
                  traced_warmup=300)
