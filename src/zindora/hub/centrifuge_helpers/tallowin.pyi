# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from cent import AsyncClient
from cent import PublishResult
from typing import Any
from typing import Optional

class SIOLikeWrapper:
    """A Centrifugo client with the emit of a Socket.IO server."""
    cio: AsyncClient
    def __init__(self, cio: AsyncClient) -> None:
        """Wrap the Centrifugo client cio."""
    async def emit(self, name: str, data: Any, to: Optional[str] = ...) -> PublishResult:
        """Publish data on the Centrifugo channel name + "_" + to; the publish result."""
