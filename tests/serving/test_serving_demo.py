"""The demo application serves its pages, AJAX calls, form and Socket.IO events."""
import asyncio
from pathlib import Path

import aiohttp
import pytest
import socketio

from serving_helpers import ServerProcess, pick_free_port

DEMO = Path(__file__).resolve().parents[2] / "examples" / "demo.py"


@pytest.fixture(scope="module")
def demo():
    port = pick_free_port()
    base = f"http://127.0.0.1:{port}"
    server = ServerProcess([str(DEMO), "--port", str(port)], base + "/api/support/socketio")
    yield base
    out, _ = server.stop()
    assert f"zindora demo on {base}/" in out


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
