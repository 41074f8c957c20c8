"""The serving helpers keep the port a server gets to that server, from the
moment the system picks it until the server listens: another program that binds
every loopback port the instant it comes free never takes one of them."""
import socket
import textwrap
import uuid
import weakref

import pytest
import requests

from serving_helpers import demo_server, serve_program, serving_in_thread


class PortThief:
    """Another program on the machine, as quick as can be: whenever a socket of
    this process that was bound to a port the system picked is closed, it binds
    that port on 127.0.0.1 and listens there, answering nobody."""

    def __init__(self, monkeypatch):
        self.picked = weakref.WeakSet()
        self.taken = []
        bind, close = socket.socket.bind, socket.socket.close

        def bind_and_note(sock, address):
            bind(sock, address)
            if sock.family == socket.AF_INET and address[1] == 0:
                self.picked.add(sock)

        def close_and_steal(sock):
            port = sock.getsockname()[1] if sock in self.picked and sock.fileno() != -1 else None
            close(sock)
            if port:
                self.steal(port)

        monkeypatch.setattr(socket.socket, "bind", bind_and_note)
        monkeypatch.setattr(socket.socket, "close", close_and_steal)

    def steal(self, port):
        sock = socket.socket()
        try:
            sock.bind(("127.0.0.1", port))
            sock.listen()
        except OSError:  # still held: a server has it
            sock.close()
            return
        self.taken.append(sock)

    def release(self):
        for sock in self.taken:
            sock.close()


@pytest.fixture
def thief(monkeypatch):
    stealing = PortThief(monkeypatch)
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


def test_demo_keeps_its_port(thief):
    with demo_server() as demo:
        answer = requests.get(demo.base + "/api/content/counter", timeout=10)
        assert answer.json()["card"] == "ShelfCard"
        assert thief.taken == []
