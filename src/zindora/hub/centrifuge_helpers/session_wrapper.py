"""An aiohttp session that can be built before any event loop runs.

The Centrifugo client is created while the application is assembled, before
the server's loop exists, but an ``aiohttp.ClientSession`` belongs to the loop
it was made on. ``LazyClientSession`` keeps the headers the client sets and
opens the real session on first use, inside the running loop (a new one if
the loop has changed since).

A session must be closed on its own loop, and nothing closes it when that
loop ends; so each session is watched by a task of its loop that closes it
when the loop cancels its tasks on shutdown, as ``asyncio.run`` and uvicorn
do before closing the loop.
"""
import asyncio
from typing import Any, AsyncContextManager, Dict, Generator, Optional, Set

import aiohttp


class LazyClientSession:
    """Stands in for ``aiohttp.ClientSession`` and opens one when first used."""

    def __init__(self, **session_kwargs: Any) -> None:
        self._session_kwargs = session_kwargs
        self._session: Optional[aiohttp.ClientSession] = None
        self._loop: Optional[asyncio.AbstractEventLoop] = None
        self._closer: Optional["asyncio.Task[None]"] = None
        # The watching tasks not yet done: a loop holds its tasks only weakly.
        self._closers: Set["asyncio.Task[None]"] = set()
        self.headers: Dict[str, str] = {}

    @property
    def closed(self) -> bool:
        return self._session is None or self._session.closed

    def _current(self) -> aiohttp.ClientSession:
        loop = asyncio.get_running_loop()
        if self._session is None or self._session.closed or self._loop is not loop:
            self._stop_watching(loop)
            self._session = aiohttp.ClientSession(**self._session_kwargs)
            self._loop = loop
            self._closer = loop.create_task(_close_on_shutdown(self._session))
            self._closers.add(self._closer)
            self._closer.add_done_callback(self._closers.discard)
        self._session.headers.update(self.headers)
        return self._session

    def request(self, method: str, url: str, **kwargs: Any) -> "_LazyRequest":
        return _LazyRequest(self, method, url, kwargs)

    def post(self, url: str, **kwargs: Any) -> "_LazyRequest":
        return self.request("POST", url, **kwargs)

    def get(self, url: str, **kwargs: Any) -> "_LazyRequest":
        return self.request("GET", url, **kwargs)

    def _stop_watching(self, loop: asyncio.AbstractEventLoop) -> None:
        """Ends the watch over the current session when it runs on ``loop``:
        the session is closed or about to be. A watch of another loop stays,
        to close its session when that loop ends."""
        closer, self._closer = self._closer, None
        if closer is not None and closer.get_loop() is loop:
            closer.cancel()

    async def close(self) -> None:
        session = self._session
        self._stop_watching(asyncio.get_running_loop())
        self._session = None
        self._loop = None
        if session is not None and not session.closed:
            await session.close()

    async def __aenter__(self) -> "LazyClientSession":
        return self

    async def __aexit__(self, *exc_info: Any) -> None:
        await self.close()


async def _close_on_shutdown(session: aiohttp.ClientSession) -> None:
    """Waits until cancelled, then closes ``session`` if it is still open."""
    try:
        await asyncio.get_running_loop().create_future()
    finally:
        if not session.closed:
            await session.close()


class _LazyRequest:
    """``async with session.post(...)`` and ``await session.post(...)``, as aiohttp offers."""

    def __init__(self, owner: LazyClientSession, method: str, url: str, kwargs: Dict[str, Any]) -> None:
        self._owner = owner
        self._args = (method, url)
        self._kwargs = kwargs
        # The request that `async with` entered, until it is left.
        self._cm: Optional[AsyncContextManager[aiohttp.ClientResponse]] = None

    def __await__(self) -> Generator[Any, None, aiohttp.ClientResponse]:
        return self._owner._current().request(*self._args, **self._kwargs).__await__()

    async def __aenter__(self) -> aiohttp.ClientResponse:
        self._cm = self._owner._current().request(*self._args, **self._kwargs)
        return await self._cm.__aenter__()

    async def __aexit__(self, *exc_info: Any) -> Optional[bool]:
        cm, self._cm = self._cm, None
        if cm is None:
            raise RuntimeError("the request was left without being entered")
        return await cm.__aexit__(*exc_info)
