"""Cards the box tests put inside boxes."""
from dataclasses import dataclass, field
from typing import List, Optional

from zindora.fields.card import Card


@dataclass
class Leaf(Card):
    text: str = ""
    name: Optional[str] = "leaf"


@dataclass
class Recorder(Card):
    """A leaf that counts the clear() calls reaching it."""

    name: Optional[str] = "rec"
    cleared: List[int] = field(default_factory=list)

    def clear(self):
        self.cleared.append(1)
        return "not for the caller"


def leaf_doc(text="", name="leaf"):
    return {"card": "Leaf", "data": {"text": text, "name": name}}


def ordered(value):
    """Dictionaries as lists of items, recursively, so equality checks key order too."""
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    if isinstance(value, list):
        return [ordered(v) for v in value]
    return value
