# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from cent import AsyncClient
from cent import PublishRequest
from cent import PublishResult
from typing import Any
from typing import Optional

class SIOLikeWrapper:
    cio: AsyncClient
    def __init__(self, cio: AsyncClient) -> None: ...
    async def emit(self, name: str, data: Any, to: Optional[str] = ...) -> PublishResult: ...
