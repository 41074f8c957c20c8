"""Cards declared the way a developer writes them: plain dataclasses on top
of Card and InputCard, in Python."""
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from zindora.fields.card import Card, InputCard


@dataclass
class Note(InputCard):
    """An input card: parse keeps the value, trimmed when it is text."""

    name: str = "note"
    text: str = ""
    tags: List[str] = field(default_factory=list)

    def parse(self, data: Any) -> Any:
        return data.strip() if isinstance(data, str) else data


@dataclass
class Counter(InputCard):
    name: str = "counter"
    value: int = 0

    def parse(self, data: Any) -> int:
        return int(data)


@dataclass
class Live(Card):
    """A leaf card with the real-time field group."""

    name: str = "live"
    use_socketio_support: bool = False
    use_centrifuge_support: bool = False
    use_mitt_support: bool = False
    centrifuge_channel: Optional[str] = None

    def get_supported_events(self) -> List[str]:
        return ["ping"]

    def create_ping_event(self, count: int) -> Any:
        return self.create_event("ping", {"pingCount": count})


@dataclass
class Board(Card):
    """A container listing itself and the cards it holds."""

    name: str = "board"
    title: str = ""
    items: List[Card] = field(default_factory=list)
    meta: Dict[str, Any] = field(default_factory=dict)

    def children(self) -> List[Card]:
        out: List[Card] = [self]
        for item in self.items:
            out.extend(item.children())
        return out

    def clear(self) -> None:
        for item in self.items:
            item.clear()


@dataclass
class MoodyNote(Note):
    """A custom card type: built on the concrete card Note."""

    mood: str = "calm"


class PlainNote(Note):
    """Undecorated subclass of a dataclass card: also a custom card type."""


def sample_board() -> Board:
    return Board(
        name="board",
        title="Settings",
        items=[
            Note(name="first", text="a"),
            Counter(name="count", value=1),
            Live(name="live", use_socketio_support=True),
            Board(name="inner", items=[MoodyNote(name="mood", text="m")]),
        ],
    )
