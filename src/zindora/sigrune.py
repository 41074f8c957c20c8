"""Real-time event objects built by cards and sent by pages."""
from typing import Any, Awaitable, Dict, Optional, Protocol

__all__ = ["EventSender", "SocketIOEvent"]


class EventSender(Protocol):
    """What an event is sent through: the Socket.IO server, or the Centrifugo
    wrapper (``SIOLikeWrapper``), that ``Web`` gives its pages as ``io``."""

    def emit(self, event: str, data: Any, /, to: Optional[str] = None) -> Awaitable[Any]: ...


class SocketIOEvent:
    """An event for the browser: the channel it travels on and its payload."""

    __slots__ = ("name", "data")

    def __init__(self, name: str, data: Dict[str, Any]) -> None:
        self.name = name
        self.data = data

    async def emit(self, io: EventSender, to: Optional[str] = None) -> Any:
        """Send the event through a real-time server offering ``emit``; answers
        what the server's ``emit`` answers."""
        if to is None:
            return await io.emit(self.name, self.data)
        return await io.emit(self.name, self.data, to=to)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, SocketIOEvent):
            return NotImplemented
        return (self.name, self.data) == (other.name, other.data)

    def __repr__(self) -> str:
        return f"SocketIOEvent({self.name!r}, {self.data!r})"
