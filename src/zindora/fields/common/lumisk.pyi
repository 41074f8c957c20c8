# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent
import PIL.Image

@dataclass
class ImageEmbedCard(Card):
    """A card that shows one image given by its source, with a style."""
    name: str
    src: Optional[str] = ...
    sx: Dict[str, Any] = ...
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    use_mitt_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def create_update_event(self, src: Any) -> SocketIOEvent:
        """The "update" event: show the image src."""
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""
    @classmethod
    def pil2src(cls, im: PIL.Image.Image) -> str:
        """A Pillow image as a JPEG data URL, for src."""

def pimage(src: Optional[str], sx: Optional[Dict[str, Any]] = ..., name: str = ...) -> ImageEmbedCard:
    """An ImageEmbedCard named name showing src with the style sx."""
