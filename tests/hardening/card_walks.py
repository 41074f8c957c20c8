"""Card trees that never end, for the walks that go into the cards a card
holds: every container kind holding itself, directly or through a second
card of its kind, and chains of them too deep for any stack. Imported by
the walk tests in fresh interpreters (a crash there fails one test), and by
the fuzz tests."""
import copy
import json
import os
import sys
from dataclasses import dataclass
from typing import Any

from zindora.fields.card import Card, InputCard
from zindora.fields.common.compiled import CompiledCard
from zindora.fields.common.veldrape import URLBasedModalCard
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.fab import FABCard
from zindora.fields.containers.pravine import MotionBoxCard
from zindora.fields.containers.table import TableCard


@dataclass
class Leaf(Card):
    name: str = "leaf"


@dataclass
class Holder(Card):
    """A developer's own card holding another in a field."""

    name: str = "holder"
    child: Any = None


# Compiled cards are copied from one made once: making one generates what
# it wraps, which for a link of a chain would be the whole chain below it.
_COMPILED = CompiledCard("c", Leaf())

# kind: (a new card of that kind, a function putting a card into it)
KINDS = {
    "box": (lambda: BoxCard(None, name="b"), lambda c, x: setattr(c, "child", x)),
    "motion": (lambda: MotionBoxCard(None, name="m"), lambda c, x: setattr(c, "child", x)),
    "fab": (lambda: FABCard([]), lambda c, x: setattr(c, "fields", [x])),
    "modal": (lambda: URLBasedModalCard("m", "t"), lambda c, x: setattr(c, "content_map", {"a": x})),
    "compiled": (lambda: copy.copy(_COMPILED), lambda c, x: setattr(c, "fields", x)),
    "table": (lambda: TableCard("t"), lambda c, x: setattr(c, "rows", [["cell", x]])),
    "user": (Holder, lambda c, x: setattr(c, "child", x)),
}

# The walks into held cards. Filling reads the child lookup, then generates.
WALKS = {
    "generate": lambda c: c.generate(),
    "children": lambda c: c.children(),
    "clear": lambda c: c.clear(),
    "child_loc": lambda c: c.child_loc,
    "fill": lambda c: c.fill({}, inplace=True),
}

# Which walks reach the held cards of each kind: a table, a button and a
# developer's card list only themselves as children, and only the boxes
# pass clear() on.
APPLIES = {
    "box": ["generate", "children", "clear", "child_loc", "fill"],
    "motion": ["generate", "children", "clear", "child_loc", "fill"],
    "fab": ["generate", "fill"],
    "modal": ["generate", "children", "child_loc", "fill"],
    "compiled": ["generate", "children", "child_loc", "fill"],
    "table": ["generate", "fill"],
    "user": ["generate", "fill"],
}

DEEP = 200_000


def holding(kind: str, via: bool) -> Card:
    """A card of `kind` that holds itself, or holds a second one holding it."""
    make, put = KINDS[kind]
    card = make()
    if via:
        other = make()
        put(card, other)
        put(other, card)
    else:
        put(card, card)
    return card


def chain(kind: str, depth: int) -> Card:
    """`depth` cards of `kind`, each holding the next, the last holding a leaf."""
    make, put = KINDS[kind]
    card = Leaf()
    for _ in range(depth):
        outer = make()
        put(outer, card)
        card = outer
    return card


def outcome(walk, card) -> str:
    try:
        walk(card)
    except Exception as e:  # noqa: BLE001 - the kind of outcome is the answer
        return type(e).__name__
    return "ok"


def raised_limit() -> int:
    """A recursion limit far above the default. The depth guard of our walks
    also watches the C stack itself, so native walks end in RecursionError
    under any limit."""
    return 1_000_000


def headroom() -> int:
    """How deeply the JSON encoder (native, guarded like our walks) can nest
    from here: a guard that lost count of a level would lower it."""
    low, high = 1, 20_000
    while low < high:
        mid = (low + high + 1) // 2
        nested = []
        for _ in range(mid):
            nested = [nested]
        try:
            json.dumps(nested)
            low = mid
        except RecursionError:
            high = mid - 1
    return low


def depth_of_document(doc, key_path) -> int:
    """How many containers a document holds, following `key_path(doc)`."""
    n = 0
    while doc.get("card") != "Leaf":
        doc = key_path(doc)
        n += 1
    return n


# Where the document of the held card sits in each kind's document.
INNER_DOCUMENT = {
    "box": lambda d: d["content"],
    "motion": lambda d: d["content"],
    "fab": lambda d: d["content"][0],
    "modal": lambda d: d["data"]["contentMap"]["a"],
    "table": lambda d: d["data"]["rows"][0][1],
}


@dataclass
class Router(InputCard):
    """A named input card that routes values to itself: its parse is
    parse_all and its set_output is fill, so nested data drives the card
    model's own walks as deep as the data goes."""

    name: str = "k"

    parse = Card.parse_all
    set_output = Card.fill


def let_go_on_a_large_stack(held: list) -> None:
    """Empties `held` on a thread of its own with a large stack. CPython
    3.13 frees a nest of objects on the C stack down to its own recursion
    limit, which a small stack cannot hold: freeing a 200,000-deep tree on
    one crashes the interpreter without any of our code involved."""
    import threading

    small = threading.stack_size(64 * 1024 * 1024)
    try:
        freeing = threading.Thread(target=held.clear)
        freeing.start()
        freeing.join()
    finally:
        threading.stack_size(small)


def nested_data(depth: int) -> dict:
    data: dict = {}
    for _ in range(depth):
        data = {"k": data}
    return data


class Looped(Card):
    """A card whose child lookups are defined through one another."""

    children = Card.get_child_mapping
    get_child_mapping = Card.child_loc.fget
    get_legacy_input_child_mapping = Card.input_child_loc.fget
