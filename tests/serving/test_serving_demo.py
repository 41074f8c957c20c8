"""The demo application serves its pages, AJAX calls, form and Socket.IO events."""
import asyncio
import socket
import subprocess
import sys
import aiohttp
import pytest
import socketio

from serving_helpers import DEMO, demo_server


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base
    assert f"zindora demo on {server.base}/" in server.out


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
