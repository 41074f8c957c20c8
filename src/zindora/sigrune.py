"""Real-time event objects built by cards and sent by pages."""
from typing import Any, Dict


class SocketIOEvent:
    """An event for the browser: the channel it travels on and its payload."""

    __slots__ = ("name", "data")

    def __init__(self, name: str, data: Dict[str, Any]):
        self.name = name
        self.data = data

    async def emit(self, io, to=None):
        """Send the event through a real-time server offering ``emit``."""
        if to is None:
            return await io.emit(self.name, self.data)
        return await io.emit(self.name, self.data, to=to)

    def __eq__(self, other):
        if not isinstance(other, SocketIOEvent):
            return NotImplemented
        return (self.name, self.data) == (other.name, other.data)

    def __repr__(self):
        return f"SocketIOEvent({self.name!r}, {self.data!r})"
