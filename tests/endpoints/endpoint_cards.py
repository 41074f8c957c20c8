"""Cards shared by the endpoint tests."""
import dataclasses

from zindora.fields.card import Card


@dataclasses.dataclass
class Group(Card):
    """A container listing itself and every card it holds."""

    cards: list = dataclasses.field(default_factory=list)

    def children(self):
        out = [self]
        for card in self.cards:
            out.extend(card.children())
        return out
