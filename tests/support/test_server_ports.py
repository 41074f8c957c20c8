"""The serving helpers and the demo keep the port a server gets to that
server, from the moment the system picks it until the server listens: another
program that binds every loopback port the instant it comes free never takes
one of them."""
import textwrap
import uuid
from pathlib import Path

import pytest
import requests

from port_thief import PortThief
from serving_helpers import demo_server, serve_program, serving_in_thread

WITH_PORT_THIEF = Path(__file__).with_name("with_port_thief.py")


@pytest.fixture
def thief(monkeypatch):
    stealing = PortThief(monkeypatch.setattr)
    yield stealing
    stealing.release()


def token_app(token):
    async def app(scope, receive, send):
        if scope["type"] == "http":
            await send({"type": "http.response.start", "status": 200, "headers": []})
            await send({"type": "http.response.body", "body": token.encode()})
    return app


# A program that asks uvicorn for a port of its own choosing, as the examples do.
TOKEN_PROGRAM = textwrap.dedent("""
    import sys
    import uvicorn

    async def app(scope, receive, send):
        if scope["type"] == "http":
            await send({"type": "http.response.start", "status": 200, "headers": []})
            await send({"type": "http.response.body", "body": sys.argv[1].encode()})

    uvicorn.run(app, host="127.0.0.1", port=8008, log_level="warning")
""")


def test_in_thread_server_keeps_its_port(thief):
    token = uuid.uuid4().hex
    with serving_in_thread(token_app(token)) as base:
        assert requests.get(base + "/", timeout=10).text == token
        assert thief.taken == []


def test_program_keeps_the_port_handed_to_it(thief, tmp_path):
    token = uuid.uuid4().hex
    program = tmp_path / "token_server.py"
    program.write_text(TOKEN_PROGRAM)
    server = serve_program([str(program), token], "/")
    try:
        assert requests.get(server.base + "/", timeout=10).text == token
        assert thief.taken == []
    finally:
        server.stop()


def test_demo_keeps_its_port():
    """The demo binds in its own process, so the thief watches there."""
    with demo_server(runner=WITH_PORT_THIEF) as demo:
        answer = requests.get(demo.base + "/api/content/counter", timeout=10)
        assert answer.json()["card"] == "ShelfCard"
        reports = [line for line in demo.output()[1].splitlines() if line.startswith("port thief:")]
        port = demo.base.rsplit(":", 1)[1]
        # It saw the demo have the system pick its port, and took no port.
        assert reports == [f"port thief: watching port {port}"]
