"""Cards of the compiled-card tests, written as a developer writes them."""
from dataclasses import dataclass, field
from typing import Any, Dict, List

from zindora.fields.card import Card, InputCard


@dataclass
class Note(Card):
    """A leaf whose document comes from the record conversion."""

    name: str = "note"
    text: str = ""
    tags: List[str] = field(default_factory=list)
    style: Dict[str, Any] = field(default_factory=dict)


@dataclass
class Styled(Card):
    """Writes its own document, placing its field values in it as they are
    (no copy), as the image and link cards do."""

    name: str = "styled"
    text: str = ""
    tags: List[str] = field(default_factory=list)
    style: Dict[str, Any] = field(default_factory=dict)

    def generate(self) -> Dict[str, Any]:
        return {"card": "Styled", "data": {"name": self.name, "text": self.text, "tags": self.tags,
                                           "style": self.style}}


@dataclass
class Panel(Card):
    """A container listing itself, then its cards' cards."""

    name: str = "panel"
    items: List[Card] = field(default_factory=list)

    def children(self) -> List[Card]:
        out: List[Card] = [self]
        for item in self.items:
            out.extend(item.children())
        return out

    def generate(self) -> Dict[str, Any]:
        return {"card": "Panel", "data": {"name": self.name}, "content": [i.generate() for i in self.items]}


@dataclass
class Field(InputCard):
    name: str = "field"
    value: str = ""


def sample_note(cls=Note):
    return cls(name="n", text="hello", tags=["a", "b"], style={"font": {"size": 1}, "color": "blue"})


# Changes a developer makes to a card between two documents.
CHANGES = {
    "nothing": lambda c: None,
    "text replaced": lambda c: setattr(c, "text", "bye"),
    "text non-ASCII": lambda c: setattr(c, "text", "h\u00e9llo \u2603"),
    "tag appended in place": lambda c: c.tags.append("c"),
    "tag removed in place": lambda c: c.tags.pop(0),
    "tags emptied in place": lambda c: c.tags.clear(),
    "style key added in place": lambda c: c.style.__setitem__("weight", 700),
    "nested value changed in place": lambda c: c.style["font"].__setitem__("size", 2),
    "nested dict replaced in place": lambda c: c.style.__setitem__("font", {"family": "serif"}),
    "style rebound": lambda c: setattr(c, "style", {"other": [1, {"x": None}]}),
    "several at once": lambda c: (c.tags.insert(0, "z"), c.style.pop("color", None), setattr(c, "name", "m")),
}
