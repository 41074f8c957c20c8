"""An aiohttp session that can be built before any event loop runs.

The Centrifugo client is created while the application is assembled, before
the server's loop exists, but an ``aiohttp.ClientSession`` belongs to the loop
it was made on. ``LazyClientSession`` keeps the headers the client sets and
opens the real session on first use, inside the running loop (a new one if
the loop has changed since).
"""
import asyncio
from typing import Any, Optional

import aiohttp


class LazyClientSession:
    """Stands in for ``aiohttp.ClientSession`` and opens one when first used."""

    def __init__(self, **session_kwargs: Any):
        self._session_kwargs = session_kwargs
        self._session: Optional[aiohttp.ClientSession] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self.headers: dict = {}

    @property
    def closed(self) -> bool:
        return self._session is None or self._session.closed

    def _current(self) -> aiohttp.ClientSession:
        loop = asyncio.get_running_loop()
        if self._session is None or self._session.closed or self._loop is not loop:
            self._session = aiohttp.ClientSession(**self._session_kwargs)
            self._loop = loop
        self._session.headers.update(self.headers)
        return self._session

    def request(self, method: str, url: str, **kwargs: Any):
        return _LazyRequest(self, method, url, kwargs)

    def post(self, url: str, **kwargs: Any):
        return self.request("POST", url, **kwargs)

    def get(self, url: str, **kwargs: Any):
        return self.request("GET", url, **kwargs)

    async def close(self) -> None:
        if self._session is not None and not self._session.closed:
            await self._session.close()
        self._session = None
        self._loop = None

    async def __aenter__(self) -> "LazyClientSession":
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()


class _LazyRequest:
    """``async with session.post(...)`` and ``await session.post(...)``, as aiohttp offers."""

    def __init__(self, owner: LazyClientSession, method: str, url: str, kwargs: dict):
        self._owner = owner
        self._args = (method, url)
        self._kwargs = kwargs
        self._cm = None

    def __await__(self):
        return self._owner._current().request(*self._args, **self._kwargs).__await__()

    async def __aenter__(self):
        self._cm = self._owner._current().request(*self._args, **self._kwargs)
        return await self._cm.__aenter__()

    async def __aexit__(self, *exc_info: Any):
        return await self._cm.__aexit__(*exc_info)
