"""Leak check of FABCard's document: over many calls, the reference counts of
the held cards and the traced memory stay where they were."""
from dataclasses import dataclass
from typing import Optional

import pytest

from zindora.fields.card import Card
from zindora.fields.containers.fab import FABCard

from leak_check import assert_steady, raising, repeat

CALLS = 2000


@dataclass
class Leaf(Card):
    name: Optional[str] = "leaf"


class Broken(Card):
    def generate(self):
        raise ValueError("cannot render")


leaf = Leaf()
inner = FABCard([leaf])
button = FABCard([leaf, inner], name="fab")
failing = FABCard([leaf, Broken()])
cards = [leaf, leaf]

OPERATIONS = {
    "generate": lambda: button.generate(),
    "generate-iterator": lambda: FABCard(iter(cards)).generate(),
    "generate-error": lambda: raising(failing.generate),
    "construct": lambda: FABCard(cards),
}


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), [leaf, inner, button, failing, cards, FABCard], calls=CALLS)
