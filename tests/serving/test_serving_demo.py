"""The demo application serves its pages, AJAX calls, form and Socket.IO events,
and stops on time."""
import asyncio
import contextlib
import json
import signal
import socket
import subprocess
import sys
import time

import aiohttp
import pytest
import requests
import socketio

from serving_helpers import DEMO, demo_server


@pytest.fixture(scope="module")
def demo_process():
    with demo_server() as server:
        yield server
    assert f"zindora demo on {server.base}/" in server.out


@pytest.fixture(scope="module")
def demo(demo_process):
    return demo_process.base


async def test_demo_round_trip(demo):
    events = []
    client = socketio.AsyncClient()
    client.on("qexupdate_counter", lambda data: events.append(("counter", data)))
    client.on("qexnew_entries", lambda data: events.append(("entry", data)))
    await client.connect(demo, transports=["websocket"], wait_timeout=10)
    try:
        async with aiohttp.ClientSession() as http:
            async with http.get(demo + "/counter") as resp:
                assert resp.status == 200 and "<html" in (await resp.text()).lower()
            async with http.get(demo + "/api/content/") as resp:
                assert (await resp.json())["content"][0]["data"]["name"] == "welcome"
            async with http.get(demo + "/api/ajax_content/hello", params={"name": "Ada"}) as resp:
                assert await resp.json() == {"greeting": "Hello, Ada!"}
            async with http.post(demo + "/api/ajax_content/increment", data={"by": "3"}) as resp:
                value = (await resp.json())["value"]
            async with http.post(demo + "/api/process/guestbook", data={"author": " Ada ", "message": "hi"},
                                 allow_redirects=False) as resp:
                assert resp.status == 303 and resp.headers["location"] == "/guestbook"
            async with http.get(demo + "/api/content/guestbook") as resp:
                entries = (await resp.json())["content"][-1]["content"]
                assert entries[-1]["data"]["title"] == "Ada"
            # A field named like the method's own first parameter is just data.
            async with http.get(demo + "/api/content/counter", params={"self": "1"}) as resp:
                assert resp.status == 200
        for _ in range(200):
            if len(events) == 2:
                break
            await asyncio.sleep(0.02)
    finally:
        await client.disconnect()
    assert events == [("counter", {"value": value}), ("entry", {"author": "Ada", "message": "hi"})]


@pytest.mark.parametrize("form, complaint", [
    ([("author", "Ada"), ("author", "Bob"), ("message", "hi")], "'author' must be given once"),
    ({"author": "Ada", "message": "x" * 1001}, "'message' is longer than 1000 characters"),
    ({"author": "A" * 81, "message": "hi"}, "'author' is longer than 80 characters"),
])
async def test_guestbook_refuses_repeated_or_long_fields(demo, form, complaint):
    async with aiohttp.ClientSession() as http:
        async with http.get(demo + "/api/content/guestbook") as resp:
            before = (await resp.json())["content"][-1]["content"]
        async with http.post(demo + "/api/process/guestbook", data=form, allow_redirects=False) as resp:
            assert resp.status == 422
            assert (await resp.json()) == {"detail": complaint}
        async with http.get(demo + "/api/content/guestbook") as resp:
            assert (await resp.json())["content"][-1]["content"] == before


def test_demo_on_a_taken_port_says_so_and_exits_1():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = subprocess.run([sys.executable, str(DEMO), "--port", str(port)], capture_output=True, text=True,
                              timeout=60)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr.strip().splitlines() == [
        f"zindora demo: port {port} on 127.0.0.1 is already in use; pick another with --port N"]


async def test_malformed_packets_make_one_line(demo_process):
    _, err = demo_process.output()
    async with aiohttp.ClientSession() as http:
        async with http.ws_connect(demo_process.base + "/socket.io/?EIO=4&transport=websocket") as ws:
            assert (await ws.receive_str()).startswith("0{")
            await ws.send_str("40")
            while not (await ws.receive_str()).startswith("40"):
                pass
            for _ in range(2000):
                await ws.send_str('42["x"')
            while await asyncio.wait_for(ws.receive_str(), 10) != "1":  # the Engine.IO close packet
                pass
            for _ in range(2000):  # after it, nobody listens
                await ws.send_str('42["x"')
    await asyncio.sleep(0.3)
    logged = demo_process.output()[1][len(err):]
    # Once a traceback of more than a kilobyte per packet.
    assert logged.count("sent a malformed packet") == 1 and "Traceback" not in logged
    assert len(logged) < 2000


def port_refuses(port):
    with socket.socket() as probe:
        return probe.connect_ex(("127.0.0.1", port)) != 0


def test_sigterm_stops_listening_at_once_and_ends_what_is_in_flight():
    with demo_server() as server:
        port = int(server.base.rsplit(":", 1)[1])
        in_flight = [socket.create_connection(("127.0.0.1", port)) for _ in range(3)]
        slow, refused, poll = in_flight
        form = b"Content-Type: application/x-www-form-urlencoded\r\n"
        # A body that comes a byte at a time; one refused for its size, whose
        # rest the demo reads and throws away; a Socket.IO long-poll.
        slow.sendall(b"POST /api/ajax_content/increment HTTP/1.1\r\nHost: x\r\n" + form +
                     b"Content-Length: 1000\r\n\r\nby=")
        refused.sendall(b"POST /api/ajax_content/increment HTTP/1.1\r\nHost: x\r\n" + form +
                        b"Content-Length: 5000000\r\n\r\nby=1")
        assert refused.recv(100).startswith(b"HTTP/1.1 413 ")
        opened = requests.get(server.base + "/socket.io/", params={"EIO": "4", "transport": "polling"}, timeout=10)
        sid = json.loads(opened.text[1:])["sid"].encode()
        poll.sendall(b"GET /socket.io/?EIO=4&transport=polling&sid=" + sid + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(0.3)
        server.proc.send_signal(signal.SIGTERM)
        # Well under the demo's bound on the shutdown, and under the 25 s
        # long-poll, the 30 s discard and the never of the slow body it took before.
        deadline = time.monotonic() + 15
        while not port_refuses(port):
            assert time.monotonic() < deadline - 13, "still listening after SIGTERM"
            time.sleep(0.05)
        while server.proc.poll() is None:
            assert time.monotonic() < deadline, "the demo did not stop"
            with contextlib.suppress(OSError):  # cut off by now, maybe
                slow.send(b"1")
            time.sleep(0.2)
        for sock in in_flight:
            sock.close()
