"""Cards as a developer declares them, for the agent tests."""
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional, OrderedDict

from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.table import TableCard


@dataclass
class Headline(Card):
    """A headline with a size."""

    text: str
    size: int = 1
    tags: List[str] = field(default_factory=list)


@dataclass
class Panel(Card):
    """A panel holding other cards."""

    title: str = field(metadata={"label": "Title"})
    body: Card = field(default=None, metadata={"dropped": True})
    items: List[Card] = field(default_factory=list, metadata={"label": "Items"})
    slots: Dict[str, Card] = field(default_factory=dict)
    ordered: OrderedDict[str, Card] = field(default_factory=dict)
    heads: List[Headline] = field(default_factory=list)
    name: str = "panel"
    use_socketio_support: bool = False
    use_centrifuge_support: bool = False
    use_mitt_support: bool = False
    centrifuge_channel: Optional[str] = None


@dataclass
class Column(Card):
    """A column of cards under a title."""

    title: str
    body: Card
    items: List[Card] = field(default_factory=list)
    ordered: OrderedDict[str, Card] = field(default_factory=dict)
    use_socketio_support: bool = False


@dataclass
class Flagged(Card):
    """Plain values and one messaging setting."""

    label: str = ""
    use_socketio_support: bool = True


class Undecorated(Headline):
    pass


@dataclass
class Shaker(Card):
    """A card with real-time events."""

    name: str = "shaker"
    use_socketio_support: bool = True

    def create_shake_event(self, strength: int, label: str = "soft") -> Any:
        """Shake the card with a strength."""
        return self.create_event("shake", {"strength": strength, "label": label})

    def create_reset_event(self) -> Any:
        return self.create_event("reset", {})

    async def create_fade_event(self, seconds: float) -> Any:
        """Fade the card out."""
        return self.create_event("fade", {"seconds": seconds})

    def create_swap_event(self, other: Card) -> Any:
        """Swap in another card: no JSON schema for a card parameter."""
        return self.create_event("swap", {"other": other.generate()})

    # Native card operations under event names.
    create_lookup_event = Card.get_child_by_name
    create_named_event = Card.create_event

    create_quiet_event = "not callable"

    def create__event(self) -> Any:
        return self.create_event("", {})

    def make_shake_event(self) -> Any:
        return None

    def create_shake(self) -> Any:
        return None


@dataclass
class Page(Card):
    """A page of boxes and tables."""

    title: str
    highlights: BoxCard
    tables: List[TableCard] = field(default_factory=list)


@dataclass
class Chain(Card):
    """A link of a chain: boxes by key, and the next link."""

    boxes: Dict[str, BoxCard] = field(default_factory=dict)
    next: Optional["Chain"] = None
    after: "Optional[Chain]" = None
    label: str = ""
