# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from cent import AsyncClient
from cent import PublishRequest
from typing import Any
from typing import Optional

class SIOLikeWrapper:
    cio: AsyncClient
    def __init__(self, cio: AsyncClient): ...
    async def emit(self, name: str, data: Any, to: Optional[str] = ...): ...
