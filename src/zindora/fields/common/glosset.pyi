# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard
from zindora.sigrune import SocketIOEvent

@dataclass
class HTMLEmbedCard(Card):
    """Displays arbitrary HTML content in the front end, embedded within a styled
    card. The card supports optional real-time updating of its content through
    various event systems. All fields are used by the front end to control the
    card's visual content and behaviour.

    ONLY SUPPORTS STATIC CONTENT.
    SUPPORTED TAGS: <p>,<div>,<span>,<h1>,<h2>,<h3>,<h4>,<h5>,<h6>,<ul>,<ol>,<li>,<a>,<b>,<i>,<strong>,<em>

    Attributes:
        name (str):
            Required identifier used to track or reference the card in the
            interface.
        html (str):
            Required HTML markup, parsed and embedded directly by the front end.
        use_socketio_support (bool, default=False):
            If True, the front end listens on the Socket.IO channel for "update"
            events that replace the displayed HTML.
        use_centrifuge_support (bool, default=False):
            If True, the front end subscribes to the Centrifuge channel named by
            `centrifuge_channel` for event-driven updates.
        use_mitt_support (bool, default=False):
            If True, the front end listens on a Mitt-like event bus for updates.
        centrifuge_channel (Optional[str], default=None):
            Name of the channel to subscribe to. Required when
            `use_centrifuge_support` is True, ignored otherwise.

    Usage:
        The front end consumes these fields to render the card and to configure
        its real-time updates. The three real-time flags are mutually
        independent.

    Example:
        A card updated over Centrifuge:
            HTMLEmbedCard(
                name="weather-widget",
                html="<div>Initial weather data</div>",
                use_centrifuge_support=True,
                centrifuge_channel="live.weather.updates",
            )
        A static card:
            HTMLEmbedCard(
                name="help-section",
                html="<p>Welcome to the help page!</p>",
            )
    """
    name: str
    html: str
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    use_mitt_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def create_update_event(self, value: Any) -> SocketIOEvent:
        """The "update" event: show the markup value."""
    def create_initialize_ai_event(self, ephemeral_key: str) -> SocketIOEvent:
        """The "initializeAI" event: hand the front end an ephemeral key."""
    def create_generate_using_ai_event(self, prompt: str, ephemeral_key: Optional[str] = ...) -> SocketIOEvent:
        """The "generateUsingAI" event: a prompt, with an optional ephemeral key."""
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""

def phtml(content: str, name: str = ...) -> HTMLEmbedCard:
    """An HTMLEmbedCard named name showing the markup content."""
def ptext(content: str, sx: Optional[Dict[str, Any]] = ..., name: Optional[str] = ..., **kwargs: Any) -> BoxCard:
    """An HTMLEmbedCard of the markup in a BoxCard with the style sx, named name + "_box"."""
def plink(fields: Card, url: str, sx: Optional[Dict[str, Any]] = ...) -> BoxCard:
    """The card in a BoxCard that links to url."""
