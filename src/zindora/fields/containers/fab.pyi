# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Literal
from typing import Optional
from zindora.fields.card import Card

@dataclass
class FABCard(Card):
    """A floating action button in a page corner, holding cards."""
    fields: List[Card]
    position: Literal['top-left', 'top-right', 'bottom-left', 'bottom-right'] = ...
    position_padding: int | str = ...
    icon_url: Optional[str] = ...
    sx_map: Dict[Literal['button', 'content', 'container'], Any] = ...
    name: Optional[str] = ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
