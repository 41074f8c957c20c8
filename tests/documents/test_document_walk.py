"""The walk that builds a document meets the caller's code (copying a value,
hashing a key, a collection's own iteration): that code runs once, as it does
in to_dict(), also when the card is handed to dataclasses-json because it is
too deep, and what it changes under the walk fails as the library fails."""
import dataclasses
import datetime
import os
import subprocess
import sys
import textwrap
from collections.abc import Collection
from typing import Any

import pytest
from dataclasses_json import config

from zindora.fields.card import Card

from document_models import Holder, Leaf, assert_same_outcome, outcome, reference_document


class Copied:
    """Counts its copies; a copy may first run `on_copy`."""

    def __init__(self, on_copy=None):
        self.copies = 0
        self.on_copy = on_copy

    def __deepcopy__(self, memo):
        self.copies += 1
        if self.on_copy:
            self.on_copy()
        return "copied"


class Key:
    """A dict key whose hash, once armed, runs `on_hash` once. The hook sits
    on the class, so the copy of the key a conversion stores runs it."""

    on_hash = None

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        hook, type(self).on_hash = type(self).on_hash, None
        if hook:
            hook()
        return hash(self.name)

    def __eq__(self, other):
        return isinstance(other, Key) and other.name == self.name


def replace_earlier_key(d, first):
    del d[first]
    d["c"] = 3


def replace_later_key(d, first):
    del d["b"]
    d["c"] = 3


def grow(d, first):
    d["c"] = 3


def by_value(change):
    """{"a": <a value whose copying changes the dict>, "b": 2}"""
    d = {}
    d["a"] = Copied(lambda: change(d, "a"))
    d["b"] = 2
    return d


def by_key(change):
    """{Key("a"): 1, "b": 2}: storing the converted key changes the dict."""
    first = Key("a")
    d = {first: 1, "b": 2}
    Key.on_hash = lambda: change(d, first)
    return d


@pytest.mark.parametrize("make", [by_value, by_key], ids=["value-copy", "key-hash"])
@pytest.mark.parametrize("change", [replace_earlier_key, replace_later_key, grow])
def test_a_dict_changed_during_the_walk_fails_as_the_library_fails(make, change):
    got = outcome(Leaf(leaf_value=make(change)).generate)
    want = outcome(lambda: reference_document(Leaf(leaf_value=make(change))))
    assert_same_outcome(got, want)


@pytest.mark.parametrize("where", ["own-card", "later-card"])
def test_a_class_changed_by_a_value_during_the_walk(where):
    """A value's copy renames a field of a card class: dataclasses-json reads
    the names again at the end of each record, so the rename shows in the
    record being converted and in every later one."""
    def make():
        meta: dict = {}

        @dataclasses.dataclass
        class Edited(Card):
            first_value: Any = dataclasses.field(default=None, metadata=meta)
            second_value: Any = None

        Edited().generate(), Edited().generate()  # planned
        rename = Copied(lambda: meta.update(config(field_name="renamed")))
        return Edited(second_value=rename) if where == "own-card" else Holder(held_items=[rename, Edited()])

    got = outcome(make().generate)
    want = outcome(lambda: reference_document(make()))
    assert "renamed" in str(want)
    assert_same_outcome(got, want)


class OneShot(Collection):
    """A collection whose items can be taken once."""

    def __init__(self, items):
        self.items = list(items)

    def __iter__(self):
        items, self.items = self.items, []
        return iter(items)

    def __len__(self):
        return len(self.items)

    def __contains__(self, item):
        return item in self.items


def too_deep_for_the_walk():
    """Deeper than the native walk goes, still fine for the library."""
    value: Any = "bottom"
    for _ in range(sys.getrecursionlimit() // 4 + 5):
        value = [value]
    return value


def in_itself():
    loop: list = []
    loop.append(loop)
    return loop


@pytest.mark.parametrize("tail", [too_deep_for_the_walk, in_itself], ids=["deep", "cycle"])
def test_the_callers_code_runs_once_when_the_library_takes_over(tail):
    counted = Copied()
    got = outcome(Leaf(leaf_value=[counted, OneShot([1, 2]), tail()]).generate)
    assert counted.copies == 1
    want = outcome(lambda: reference_document(Leaf(leaf_value=[Copied(), OneShot([1, 2]), tail()])))
    assert_same_outcome(got, want)
    if tail is too_deep_for_the_walk:
        assert got[1]["data"]["leafValue"][:2] == ["copied", [1, 2]]


@pytest.mark.skipif(sys.version_info < (3, 12), reason="the interpreter guards its C stack from 3.12 on")
@pytest.mark.parametrize("shape", ["list", "cards"])
def test_a_raised_recursion_limit_never_overflows_the_stack(shape):
    """With the limit far above what the C stack holds, the walk still stops
    at the interpreter's own guard and the answer is the library's."""
    code = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {os.path.dirname(os.path.abspath(__file__))!r})
        from document_models import Leaf, outcome, reference_document
        sys.setrecursionlimit(1_000_000)
        value = "bottom"
        for _ in range(200_000 if {shape!r} == "list" else 5_000):
            value = [value] if {shape!r} == "list" else Leaf(leaf_value=value)
        card = Leaf(leaf_value=value)
        got, want = outcome(card.generate), outcome(lambda: reference_document(card))

        def same(a, b):  # without recursion: the trees are deeper than the C stack holds
            pairs = [(a, b)]
            while pairs:
                x, y = pairs.pop()
                if type(x) is not type(y) or (isinstance(x, dict) and list(x) != list(y)):
                    return False
                if isinstance(x, (dict, list, tuple)):
                    xs, ys = (list(x.values()), list(y.values())) if isinstance(x, dict) else (x, y)
                    if len(xs) != len(ys):
                        return False
                    pairs.extend(zip(xs, ys))
                elif x != y:
                    return False
            return True

        print(got[:2] if got[0] == "error" else ("ok", same(got, want)))
        print(want[:2] if want[0] == "error" else ("ok", True))
    """)
    # A fresh interpreter: a stack overflow fails this test only.
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    got, want = proc.stdout.splitlines()
    assert got == want


def test_a_field_read_through_a_property_is_read_once():
    def make(reads):
        @dataclasses.dataclass
        class Watched(Card):
            when: Any = None
            other: Any = None

        card = Watched(other=[Copied()])
        Watched.when = property(lambda self: reads.append(1) or datetime.date(2024, 1, 1))
        return card

    got_reads, want_reads = [], []
    got = outcome(make(got_reads).generate)
    want = outcome(lambda: reference_document(make(want_reads)))
    assert_same_outcome(got, want)
    assert len(got_reads) == len(want_reads) == 1
