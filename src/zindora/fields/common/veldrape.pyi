# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

@dataclass
class URLBasedModalCard(Card):
    """Modals opened by address, each holding a card."""
    name: str
    target_key: str
    content_map: Dict[str, Card] = ...
    force_key: Optional[str] = ...
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    use_mitt_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def children(self) -> List[Card]:
        """The card and the cards it holds, flattened, as the child lookups walk them."""
    def create_open_modal_event(self, modal_name: str) -> SocketIOEvent:
        """The "openModal" event: open the modal modal_name."""
    def create_close_modal_event(self) -> SocketIOEvent:
        """The "closeModal" event: close the open modal."""
