# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Literal
from typing import Optional
from typing import Union
from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

Json = Union[Dict[str, Any], List[Any], str, int, float, bool, None]

@dataclass
class SigruneCard(Card):
    """A card of events only: notifications, alerts, logs, redirects and reloads in the browser."""
    name: str
    use_socketio_support: bool = ...
    use_centrifuge_support: bool = ...
    use_mitt_support: bool = ...
    centrifuge_channel: Optional[str] = ...
    def alert(self, message: str, alert_type: Optional[Literal['info', 'error', 'success', 'warn']] = ..., auto_close_duration: int = ..., sx: Optional[Dict[str, str]] = ...) -> SocketIOEvent:
        """The "alert" event, closing after 5 seconds by default."""
    def reload(self) -> SocketIOEvent:
        """The "reload" event for the current page."""
    def log(self, data: Json) -> SocketIOEvent:
        """The "log" event with data as its payload."""
    def create_toast_event(self, message: str, alert_type: Optional[Literal['info', 'error', 'success', 'warn']] = ..., transition: Optional[Literal['bounce', 'zoom', 'flip', 'slide']] = ..., position: Literal['top-right', 'top-center', 'top-left', 'bottom-right', 'bottom-center', 'bottom-left'] = ..., sx: Optional[Dict[str, str]] = ...) -> SocketIOEvent:
        """The "toast" event: a short message."""
    def create_alert_event(self, message: str, alert_type: Optional[Literal['info', 'error', 'success', 'warn']] = ..., transition: Optional[Literal['bounce', 'zoom', 'flip', 'slide']] = ..., auto_close_duration: int = ..., position: Literal['top-right', 'top-center', 'top-left', 'bottom-right', 'bottom-center', 'bottom-left'] = ..., sx: Optional[Dict[str, str]] = ...) -> SocketIOEvent:
        """The "alert" event: a message that closes by itself."""
    def create_push_notification_event(self, title: str, subtitle: str, message: str, vibrate: bool = ..., silent: bool = ..., icon_url: Optional[str] = ..., duration: Optional[int] = ..., theme: Optional[Literal['light', 'darkblue', 'red']] = ...) -> SocketIOEvent:
        """The "push" event: a notification with a title, a subtitle and a message."""
    def create_reload_event(self, to: Any = ..., force_reload: Any = ...) -> SocketIOEvent:
        """The "reload" event: reload the page, or load to."""
    def create_redirect_event(self, to: Any = ...) -> SocketIOEvent:
        """The "redirect" event: go to the address to."""
    def create_log_event(self, data: Json) -> SocketIOEvent:
        """The "log" event with data as its payload."""
    def create_notify_event(self, title: str, body: Optional[str] = ..., icon_url: Optional[str] = ..., tag: Optional[str] = ..., silent: bool = ...) -> SocketIOEvent:
        """The "notify" event: a system notification."""
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""
