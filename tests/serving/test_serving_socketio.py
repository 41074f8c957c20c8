"""The Socket.IO transport: built, mounted and handed to the pages; over a real server."""
import asyncio
import logging
import types

import aiohttp
import pytest
import socketio
from fastapi import FastAPI

from serving_helpers import serving_in_thread
from zindora.async_page import AsyncPage
from zindora.velmoor import Web


def make_web(**settings):
    return Web({"home": AsyncPage(), "other": AsyncPage(), "alias": "home"}, disable_serving=True, **settings)


# ---- building the server (no network) ----------------------------------------------------------


def test_server_is_mounted_and_handed_to_every_page():
    web = make_web(use_socketio_support=True)
    app = web.get_app()
    n_routes = len(app.routes)
    server = web.get_socketio(app)
    assert isinstance(server, socketio.AsyncServer)
    assert app.sio is server
    assert all(page.io is server for page in web.pages.values())
    assert not hasattr(web, "sio")
    # Mounted at "/" after every route; nothing else takes the Socket.IO path here.
    last = app.routes[-1]
    assert last.path == "" and isinstance(last.app, socketio.ASGIApp)
    assert last.app.engineio_server is server
    assert last.app.engineio_path == "/socket.io/"
    assert len(app.routes) == n_routes + 1
    assert server.async_mode == "asgi"
    assert set(server.handlers["/"]) == {"connect", "disconnect"}


@pytest.mark.parametrize("prefix, shadowed", [("/", True), ("/admin/", False)])
def test_socketio_path_goes_in_front_of_a_catch_all(prefix, shadowed):
    web = Web({"home": AsyncPage()}, admin_subdomain=prefix)
    app = web.get_app()
    before = [r.name for r in app.routes]
    web.get_socketio(app)
    names = [getattr(r, "name", None) for r in app.routes]
    last = app.routes[-1]
    assert last.path == "" and isinstance(last.app, socketio.ASGIApp)
    if shadowed:
        # Only in front of the route that would take it; the rest keep their order.
        at = names.index("serve_react_app")
        assert app.routes[at - 1].path == "/socket.io" and app.routes[at - 1].app is last.app
        assert names[:at - 1] + names[at:-1] == before
    else:
        assert names[:-1] == before


@pytest.mark.parametrize(
    "settings, kwargs, expected",
    [
        ({}, {}, None),
        ({}, {"cors_allowed_origins": "*"}, None),
        ({"cors_origins": ["http://a.test"]}, {}, None),
        ({"enable_cors": True, "cors_origins": ["*"]}, {}, "*"),
    ],
)
def test_origins_the_server_accepts(settings, kwargs, expected):
    web = make_web(**settings)
    server = web.get_socketio(FastAPI(), **kwargs)
    assert server.eio.cors_allowed_origins == expected


def test_cors_origins_extend_the_same_origin_check():
    web = make_web(enable_cors=True, cors_origins=["http://a.test"])
    allowed = web.get_socketio(FastAPI()).eio.cors_allowed_origins
    environ = {"wsgi.url_scheme": "http", "HTTP_HOST": "127.0.0.1:9000"}
    assert allowed("http://a.test", environ)
    assert allowed("http://127.0.0.1:9000", environ)
    assert not allowed("http://b.test", environ)
    assert not allowed("https://127.0.0.1:9000", environ)
    forwarded = {**environ, "HTTP_X_FORWARDED_PROTO": "https", "HTTP_X_FORWARDED_HOST": "demo.test"}
    assert allowed("https://demo.test", forwarded)


def test_extra_keywords_reach_the_server(monkeypatch):
    seen = {}
    real = socketio.AsyncServer

    def recording(**kwargs):
        seen.update(kwargs)
        return real(**kwargs)

    monkeypatch.setattr(socketio, "AsyncServer", recording)
    make_web().get_socketio(FastAPI(), engineio_logger=0, ping_timeout=7, cors_allowed_origins="*")
    assert seen == {"ping_timeout": 7, "async_mode": "asgi", "engineio_logger": False, "cors_allowed_origins": None}


def test_async_mode_must_be_text():
    with pytest.raises(TypeError, match="Argument 'async_mode' has incorrect type"):
        make_web().get_socketio(FastAPI(), async_mode=1)


async def test_qexinit_goes_to_the_new_connection_only():
    # Any object with `on` and `emit` will do, weak references or not.
    sent, handlers = [], {}

    async def emit(*args, **kwargs):
        sent.append((args, kwargs))

    server = types.SimpleNamespace(emit=emit, on=lambda event: lambda fn: handlers.setdefault(event, fn))
    make_web().setup_sio(server)
    assert await handlers["connect"]("sid-1", {"HTTP_HOST": "x"}, None) is None
    assert await handlers["disconnect"]("sid-1", "client disconnect") is None
    assert sent == [(("qexinit", {"sid": "sid-1"}), {"to": "sid-1"})]


@pytest.mark.parametrize("operation, attribute", [("setup_cache", "cache"), ("setup_broker", "broker"),
                                                  ("setup_cio", "io"), ("setup_sio", "io")])
def test_set_up_operations_hand_the_object_to_every_page(operation, attribute):
    web = make_web()
    first, last = socketio.AsyncServer(), socketio.AsyncServer()
    assert getattr(web, operation)(first) is None
    getattr(web, operation)(last)
    assert [getattr(p, attribute) for p in web.pages.values()] == [last, last]


@pytest.mark.parametrize("settings", [{}, {"admin_subdomain": "/admin/"}, {"disable_serving": True}],
                         ids=["serving", "admin prefix", "no serving"])
async def test_socketio_path_answers_both_transports(settings):
    # With serving on and the prefix "/", the catch-all GET route would take the polling requests.
    web = Web({"home": AsyncPage()}, **settings)
    app = web.get_app()
    web.get_socketio(app, engineio_logger=False)
    with serving_in_thread(app) as base:
        for transport in ("polling", "websocket"):
            events = []
            client = await open_client(base, transport, events)
            sid = client.get_sid()
            try:
                await wait_for(lambda: events)
            finally:
                await close(client)
            assert events == [("qexinit", {"sid": sid})]
        if not web.disable_serving:
            async with aiohttp.ClientSession() as http:
                async with http.get(base + web.admin_subdomain + "anything") as resp:
                    assert resp.status == 200 and "<html" in (await resp.text()).lower()


# ---- a real server ------------------------------------------------------------------------------


async def open_client(base, transport, events, **connect_kwargs):
    client = socketio.AsyncClient()
    for name in ("qexinit", "qexshout_note"):
        client.on(name, (lambda n: lambda data: events.append((n, data)))(name))
    try:
        await client.connect(base, transports=[transport], wait_timeout=10, **connect_kwargs)
    except BaseException:
        await close(client)
        raise
    return client


async def close(client):
    # The polling client waits for its pending long-poll (up to the ping
    # interval) before it returns; cancelling that wait ends it at once.
    try:
        await asyncio.wait_for(client.disconnect(), 2)
    except asyncio.TimeoutError:
        pass
    # Older clients (python-socketio 5.4) return from disconnect before the
    # connection's read and write loops end; left pending, they outlive the
    # test's event loop and fail when collected ("Event loop is closed").
    loops = [task for task in (client.eio.read_loop_task, client.eio.write_loop_task) if task is not None]
    for task in loops:
        task.cancel()
    await asyncio.gather(*loops, return_exceptions=True)
    http = getattr(client.eio, "http", None)
    if http is not None and not http.closed:
        await http.close()


async def wait_for(predicate, timeout=10.0):
    deadline = asyncio.get_running_loop().time() + timeout
    while not predicate():
        if asyncio.get_running_loop().time() > deadline:
            raise AssertionError("timed out")
        await asyncio.sleep(0.02)


@pytest.fixture(scope="module")
def socketio_base(serve_app):
    return serve_app("socketio")


async def assert_refused(base, transport, origin):
    if transport == "polling":
        # The polling client closes its session before it reads a refusal, which
        # can surface as a closed connection instead; ask over plain HTTP.
        async with aiohttp.ClientSession() as http:
            async with http.get(base + "/socket.io/", params={"EIO": "4", "transport": "polling"},
                                headers={"Origin": origin}) as resp:
                assert resp.status == 400
                assert "is not an accepted origin" in await resp.text()
    else:
        with pytest.raises(socketio.exceptions.ConnectionError):
            await open_client(base, transport, [], headers={"Origin": origin})


@pytest.fixture(scope="module")
def cors_base(serve_app):
    return serve_app("socketio-cors")


@pytest.mark.parametrize("transport", ["polling", "websocket"])
async def test_each_client_gets_its_own_qexinit_and_page_emits(socketio_base, transport):
    mine, theirs = [], []
    first = await open_client(socketio_base, transport, mine)
    second = await open_client(socketio_base, transport, theirs)
    first_sid, second_sid = first.get_sid(), second.get_sid()
    try:
        await wait_for(lambda: mine and theirs)
        async with aiohttp.ClientSession() as http:
            async with http.post(socketio_base + "/api/ajax_content/shout", data={"msg": "hello"}) as resp:
                assert resp.status == 200
                assert await resp.json() == {"sent": "hello"}
            await wait_for(lambda: len(mine) == 2 and len(theirs) == 2)
            # A page can also address one connection.
            async with http.post(socketio_base + "/api/ajax_content/shout",
                                 data={"msg": "just you", "to": second_sid}) as resp:
                assert resp.status == 200
        await wait_for(lambda: len(theirs) == 3)
        await asyncio.sleep(0.2)
    finally:
        await close(first)
        await close(second)
    assert first_sid != second_sid
    assert mine == [("qexinit", {"sid": first_sid}), ("qexshout_note", {"msg": "hello"})]
    assert theirs == [("qexinit", {"sid": second_sid}), ("qexshout_note", {"msg": "hello"}),
                      ("qexshout_note", {"msg": "just you"})]


@pytest.mark.parametrize("transport", ["polling", "websocket"])
async def test_cross_origin_connection_is_refused(socketio_base, transport):
    await assert_refused(socketio_base, transport, "http://elsewhere.test")
    port = socketio_base.rsplit(":", 1)[1]
    same = await open_client(socketio_base, transport, [], headers={"Origin": f"http://127.0.0.1:{port}"})
    await close(same)


@pytest.mark.parametrize("transport", ["polling", "websocket"])
async def test_cross_origin_connection_allowed_by_cors_origins(cors_base, transport):
    base = cors_base
    events = []
    client = await open_client(base, transport, events, headers={"Origin": "http://allowed.test"})
    try:
        await wait_for(lambda: events)
        assert events == [("qexinit", {"sid": client.get_sid()})]
    finally:
        await close(client)
    await assert_refused(base, transport, "http://elsewhere.test")


def test_catch_all_still_serves_the_front_end_with_socketio(socketio_base):
    import requests

    page = requests.get(socketio_base + "/some/page", timeout=5)
    assert page.status_code == 200 and "<html" in page.text.lower()
    assert requests.get(socketio_base + "/api/support/socketio", timeout=5).json() is True


# ---- malformed packets ---------------------------------------------------------------------------


async def raw_session(http, base):
    """A Socket.IO session over a bare WebSocket, connected to the main namespace."""
    ws = await http.ws_connect(base + "/socket.io/?EIO=4&transport=websocket")
    assert (await ws.receive_str()).startswith("0{")
    await ws.send_str("40")
    while not (await ws.receive_str()).startswith("40"):
        pass
    return ws


@pytest.fixture
def boom_server():
    """An application whose event "boom" fails in its handler, inside the
    server's message handling (handlers are not run as tasks of their own),
    and whose event "ping" answers "pong"."""
    web = Web({"home": AsyncPage()}, disable_serving=True)
    app = web.get_app()
    server = web.get_socketio(app, async_handlers=False)

    @server.on("boom")
    async def boom(sid, *data):
        raise RuntimeError("the handler failed")

    @server.on("ping")
    async def ping(sid, *data):
        return "pong"

    with serving_in_thread(app) as base:
        yield base, server


@pytest.fixture
def warnings_logged(caplog):
    for name in ("engineio.server", "socketio.server"):
        caplog.set_level(logging.WARNING, logger=name)
    return caplog


@pytest.mark.parametrize("packet, reason", [
    ('42["x"', "JSONDecodeError: Expecting ',' delimiter"),
    ('42{"a": 1}', "an event must be a list that starts with its name"),
    ("42[]", "an event must be a list that starts with its name"),
    ("49", "packet type 9 is not one a client sends"),
    ("44{}", "packet type 4 is not one a client sends"),
    ("4x", "ValueError: invalid literal for int()"),
], ids=["bad JSON", "event not a list", "empty event", "unknown type", "connect error", "no type"])
async def test_malformed_packets_make_one_line_and_close_the_connection(boom_server, warnings_logged, packet,
                                                                         reason):
    base, server = boom_server
    async with aiohttp.ClientSession() as http:
        ws = await raw_session(http, base)
        for _ in range(50):
            await ws.send_str(packet)
        while await asyncio.wait_for(ws.receive_str(), 5) != "1":  # the Engine.IO close packet
            pass
        # What it sends after that reaches nobody, and says nothing.
        for _ in range(20):
            await ws.send_str('40')
            await ws.send_str('42["x"]')
        await asyncio.sleep(0.2)
        await ws.close()
    assert all(session.closed for session in server.eio.sockets.values())
    [told] = warnings_logged.records
    assert told.name == "engineio.server" and told.levelno == logging.WARNING
    assert "sent a malformed packet (" + reason in told.getMessage()
    assert told.getMessage().endswith("; closing it") and not told.exc_info
    assert not server.manager.rooms.get("/")


async def test_a_failing_handler_keeps_its_traceback_and_connection(boom_server, warnings_logged):
    base, _ = boom_server
    async with aiohttp.ClientSession() as http:
        ws = await raw_session(http, base)
        await ws.send_str('42["boom"]')
        await wait_for(lambda: warnings_logged.records)
        # Still served.
        await ws.send_str('421["ping"]')
        assert await asyncio.wait_for(ws.receive_str(), 5) == '431["pong"]'
        await ws.close()
    [failed] = warnings_logged.records
    assert failed.levelno == logging.ERROR and str(failed.exc_info[1]) == "the handler failed"
