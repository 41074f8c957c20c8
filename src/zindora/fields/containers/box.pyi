# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card

@dataclass
class BoxCard(Card):
    """A card that wraps another card component with custom styling and optional
    navigation. The front end renders it as a container around its child.

    Attributes:
        child (Card): Required. The main content of the box.
        name (Optional[str]): Optional display name and identifier, used as the
            component's identifier.
        url (Optional[str]): The navigation target when the card is clicked. A
            non-empty text triggers navigation, internal routing or external
            browser navigation as the front end decides; None makes the card
            not clickable.
        sx (CSSProperties): Style object of the box; defaults to an empty one.

    Usage:
        Wrap any card to frame it with a style of its own, or to turn it into a
        link, as in the following example.
    """
    child: Card
    name: Optional[str] = ...
    url: Optional[str] = ...
    sx: Optional[Dict[str, Any]] = ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def children(self) -> List[Card]:
        """The card and the cards it holds, flattened, as the child lookups walk them."""
    def clear(self) -> None:
        """The card's reset hook: a container passes it on to the card it holds."""
    def __repr__(self) -> str:
        """The box and its child, with the box's own fields."""
