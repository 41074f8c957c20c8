"""The Centrifugo transport: the real cent client publishing to a local stand-in
of the Centrifugo HTTP API, and the sign-in token route."""
import asyncio
import hashlib
import json
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import jwt
import pytest
import requests
from cent import AsyncClient
from fastapi import FastAPI

from zindora.async_page import AsyncPage
from zindora.hub.centrifuge_helpers.session_wrapper import LazyClientSession
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web


class CentrifugoStandIn:
    """Answers the HTTP API's publish method and records what it received."""

    def __init__(self):
        self.received = []
        received = self.received

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                received.append((self.path, self.headers.get("X-API-Key"), json.loads(body)))
                answer = json.dumps({"result": {"offset": len(received), "epoch": "e1"}}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.api_url = f"http://127.0.0.1:{self.server.server_address[1]}/api"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture(scope="module")
def centrifugo():
    stand_in = CentrifugoStandIn()
    yield stand_in
    stand_in.close()


@pytest.fixture(scope="module")
def centrifuge_base(serve_app, centrifugo):
    return serve_app("centrifuge", centrifugo.api_url)


def test_transport_object_built_for_every_page(centrifugo):
    web = Web({"home": AsyncPage(), "other": AsyncPage(), "alias": "home"}, disable_serving=True,
              use_centrifuge_support=True, centrifuge_url=centrifugo.api_url, centrifuge_api_key="k")
    app = FastAPI()
    routes = list(app.routes)
    wrapper = web.get_centrifuge(app)
    assert isinstance(wrapper, SIOLikeWrapper)
    assert isinstance(wrapper.cio, AsyncClient)
    assert all(page.io is wrapper for page in web.pages.values())
    assert list(app.routes) == routes and not hasattr(app, "sio")
    session = wrapper.cio._session
    assert session._base_url == centrifugo.api_url and session._timeout is None
    assert isinstance(session._session, LazyClientSession)


def test_emit_publishes_across_event_loops(centrifugo):
    """The client is built before any loop runs and keeps working on later loops;
    the HTTP session a loop opened is closed when that loop ends."""
    web = Web({"home": AsyncPage()}, disable_serving=True, use_centrifuge_support=True,
              centrifuge_url=centrifugo.api_url, centrifuge_api_key="k2")
    wrapper = web.get_centrifuge(None)
    start = len(centrifugo.received)
    opened = []

    async def send(n):
        result = await web.pages["home"].io.emit("qexping_x", {"n": n}, to="u")
        opened.append(wrapper.cio._session._session._session)
        return result

    first = asyncio.run(send(1))
    asyncio.run(send(2))
    assert first.offset == start + 1
    assert opened[0] is not opened[1] and all(session.closed for session in opened)
    assert centrifugo.received[start:] == [
        ("/api/publish", "k2", {"channel": "qexping_x_u", "data": {"n": 1}}),
        ("/api/publish", "k2", {"channel": "qexping_x_u", "data": {"n": 2}}),
    ]


def test_closing_the_session_leaves_no_task_behind(centrifugo):
    async def publish_and_close():
        session = LazyClientSession()
        for _ in range(3):
            async with session.post(centrifugo.api_url + "/publish", json={}) as resp:
                assert resp.status == 200
            await session.close()
            assert session.closed
        await asyncio.sleep(0)
        return asyncio.all_tasks() - {asyncio.current_task()}

    assert asyncio.run(publish_and_close()) == set()


@pytest.mark.parametrize(
    "form, channel",
    [({"msg": "to one", "to": "user-7"}, "qexshout_note_user-7"), ({"msg": "to all"}, "qexshout_note_None")],
)
def test_page_emit_reaches_centrifugo(centrifuge_base, centrifugo, form, channel):
    start = len(centrifugo.received)
    resp = requests.post(centrifuge_base + "/api/ajax_content/shout", data=form, timeout=10)
    assert resp.status_code == 200 and resp.json() == {"sent": form["msg"]}
    assert centrifugo.received[start:] == [("/api/publish", "api-key-1",
                                            {"channel": channel, "data": {"msg": form["msg"]}})]


def test_support_answers_centrifuge(centrifuge_base):
    assert requests.get(centrifuge_base + "/api/support/centrifuge", timeout=5).json() is True
    assert requests.get(centrifuge_base + "/api/support/socketio", timeout=5).json() is False


@pytest.mark.parametrize("cookies, selected", [({"uid": "42", "other": "x"}, {"uid": "42"}), ({}, {})])
def test_sign_in_token(centrifuge_base, cookies, selected):
    resp = requests.get(centrifuge_base + "/api/centrifuge/gen_token", cookies=cookies, timeout=5)
    assert resp.status_code == 200
    token = resp.json()["token"]
    claims = jwt.decode(token, "hmac-secret-for-the-serving-tests-0001", algorithms=["HS256"])
    assert list(claims) == ["sub", "exp", "iat"]
    assert claims["sub"] == hashlib.sha256(json.dumps(selected, sort_keys=True).encode()).hexdigest()
    assert claims["exp"] - claims["iat"] in (3599, 3600)
    with pytest.raises(jwt.InvalidSignatureError):
        jwt.decode(token, "another-secret-for-the-serving-tests-01", algorithms=["HS256"])
