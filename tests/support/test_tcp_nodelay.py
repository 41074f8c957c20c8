"""Every server the tests and the demo run answers at once on a kept-alive
connection: the connections it accepts have Nagle's algorithm turned off
(TCP_NODELAY), read from the server's own end of a connection. With it on, an
answer written in two parts (head, then body) waits for the client's delayed
acknowledgement, some 40 ms a request (bench/demo_keepalive.py shows the cost)."""
import contextlib
import http.client
import os
import socket
import textwrap

import pytest

from serving_helpers import demo_server, serve_program, serving_in_thread
from server_end import Unavailable, server_end

PROGRAM = textwrap.dedent("""
    import uvicorn

    async def app(scope, receive, send):
        if scope["type"] == "http":
            await send({"type": "http.response.start", "status": 200, "headers": []})
            await send({"type": "http.response.body", "body": b"ok"})

    uvicorn.run(app, host="127.0.0.1", port=8008, log_level="warning")
""")


async def ok_app(scope, receive, send):
    if scope["type"] == "http":
        await send({"type": "http.response.start", "status": 200, "headers": []})
        await send({"type": "http.response.body", "body": b"ok"})


@contextlib.contextmanager
def the_demo(tmp_path):
    with demo_server() as demo:
        yield demo.base, demo.proc.pid, "/api/content/counter"


@contextlib.contextmanager
def a_program_handed_a_socket(tmp_path):
    program = tmp_path / "ok_server.py"
    program.write_text(PROGRAM)
    server = serve_program([str(program)], "/")
    try:
        yield server.base, server.proc.pid, "/"
    finally:
        server.stop()


@contextlib.contextmanager
def a_server_in_a_thread(tmp_path):
    with serving_in_thread(ok_app) as base:
        yield base, os.getpid(), "/"


@pytest.mark.parametrize("serving", [the_demo, a_program_handed_a_socket, a_server_in_a_thread])
def test_kept_alive_connections_are_accepted_without_nagle(serving, tmp_path):
    with serving(tmp_path) as (base, pid, path):
        conn = http.client.HTTPConnection(*base.removeprefix("http://").split(":"), timeout=10)
        try:
            for _ in range(2):  # the second request on the same, kept-alive connection
                conn.request("GET", path)
                answer = conn.getresponse()
                answer.read()
                assert answer.status == 200 and not answer.will_close
            try:
                with server_end(pid, conn.sock) as end:
                    assert end.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY) != 0
            except Unavailable as why:
                pytest.skip(str(why))
        finally:
            conn.close()
