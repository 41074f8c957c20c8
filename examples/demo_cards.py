"""Cards shared by the demo's pages."""
from dataclasses import dataclass, field
from typing import Any, Dict, List

from zindora.fields.card import Card


@dataclass
class ShelfCard(Card):
    """Cards shown together; the browser lays them out."""

    cards: List[Card] = field(default_factory=list)
    name: str = "shelf"
    use_socketio_support: bool = False

    def children(self) -> List[Card]:
        found: List[Card] = [self]
        for card in self.cards:
            found.extend(card.children())
        return found

    def generate(self) -> Dict[str, Any]:
        return {"card": "ShelfCard", "data": {"name": self.name},
                "content": [card.generate() for card in self.cards]}
