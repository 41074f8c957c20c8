"""Repeated calls of the serving entry points keep no references and no memory behind."""
import gc

import pytest
from fastapi import FastAPI
from starlette.requests import Request

from zindora.async_page import AsyncPage
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web

from leak_check import measure_growth, repeat


class Client:
    async def publish(self, request):
        return request


class FakeServer:
    """Records the handlers and emits of a Socket.IO server."""

    def __init__(self):
        self.handlers = {}
        self.sent = 0

    def on(self, event):
        def register(handler):
            self.handlers[event] = handler
            return handler
        return register

    async def emit(self, event, data, to=None):
        self.sent += 1


def clear_framework_caches():
    # FastAPI keeps a bounded cache of the endpoints it has classified.
    import fastapi.dependencies.models as models

    for value in vars(models).values():
        if callable(getattr(value, "cache_clear", None)):
            value.cache_clear()


def finish(coro):
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value
    raise AssertionError("the coroutine suspended")


PAGE = AsyncPage()
WEB = Web({"home": PAGE, "start": "home"}, disable_serving=True)
SERVING = Web({"home": PAGE})
DATA = {"n": 1}
WRAPPER = SIOLikeWrapper(Client())
SERVER = FakeServer()
WEB.setup_sio(SERVER)
SUPPORT = next(r.endpoint for r in WEB.get_app().routes if getattr(r, "name", "") == "check_support")
FRONT = SERVING.get_app().routes[-1].endpoint
SCOPE = {"type": "http", "method": "GET", "path": "/x", "headers": [], "query_string": b"",
         "scheme": "http", "server": ("127.0.0.1", 80), "path_params": {"full_path": "x"}}

CASES = {
    "emit": (3000, lambda: finish(WRAPPER.emit("ev", DATA, to="u"))),
    "support": (3000, lambda: finish(SUPPORT("SocketIO"))),
    "greeting": (3000, lambda: finish(SERVER.handlers["connect"]("sid1", {}, None))),
    "front end": (1000, lambda: finish(FRONT(Request(SCOPE), "x"))),
    "set-up": (3000, lambda: (WEB.setup_cache(DATA), WEB.setup_broker(DATA), WEB.setup_cio(WRAPPER))),
    "assembly": (200, lambda: WEB.get_app()),
    "socketio": (200, lambda: WEB.get_socketio(FastAPI(), engineio_logger=False)),
}


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth(name):
    rounds, fn = CASES[name]
    watched = [PAGE, WEB, DATA, WRAPPER, SERVER]

    def settle():
        # re-registering the handlers drops the ones the calls replaced
        WEB.setup_sio(SERVER)
        clear_framework_caches()
        gc.collect()

    growth = measure_growth(repeat(fn), watched, warmup=rounds // 10, traced_warmup=rounds, calls=rounds,
                            settle=settle)
    assert growth.refs_after == growth.refs_before
    assert growth.traced_bytes < 64 * 1024
