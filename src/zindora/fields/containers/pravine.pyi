# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

@dataclass
class MotionBoxCard(Card):
    """A specialised container that wraps a single child card and enables
    animated interactions such as "shake" events.

    Dependencies:
        dataclasses (dataclass, field), typing (Optional) and the Card base class.

    Attributes:
        child (Card): The wrapped card.
        name (Optional[str], default=None): Used as the element identifier.
        sx (Optional[dict], default={}): Supplied as the style of the container.
        use_socketio_support (bool, default=False): Receive events over Socket.IO.
        use_centrifuge_support (bool, default=False): Receive events over Centrifuge.
        centrifuge_channel (Optional[str], default=None): The Centrifuge channel
            to subscribe to.

    The front end renders the child inside a box styled by `sx`, identifies it
    by `name`, and, when one of the real-time flags is set, listens for "shake"
    events and animates the box when one arrives.

    Example:
        MotionBoxCard(
            child=TextCard(text="Hello"),
            name="greeting",
            sx={"background": "#fafafa", "borderRadius": 8},
            use_socketio_support=True,
        )

    Methods:
        get_supported_events(): The list ["shake"].
        create_shake_event(duration, delay, times, amplitude): The "shake" event.
        generate(): The content document, with the child's under "content".
        children(): This card if named, followed by its child's cards.
        clear(): Passed on to the child.
        __repr__(): A representation that includes the child.
    """
    child: Card
    name: Optional[str] = ...
    sx: Optional[Dict[str, Any]] = ...
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""
    def create_shake_event(self, duration: float = ..., delay: float = ..., times: int = ..., amplitude: float = ...) -> SocketIOEvent:
        """The "shake" event: shake the box."""
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def children(self) -> List[Card]:
        """The card and the cards it holds, flattened, as the child lookups walk them."""
    def clear(self) -> None:
        """The card's reset hook: a container passes it on to the card it holds."""
    def __repr__(self) -> str:
        """The box and its child, with the box's own fields."""
