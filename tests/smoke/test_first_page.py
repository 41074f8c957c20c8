"""The README's first page runs as written and answers as the README says."""
import asyncio
from pathlib import Path

import aiohttp
import pytest
import socketio

from serving_helpers import serve_program

ROOT = Path(__file__).resolve().parents[2]
FIRST_PAGE = ROOT / "examples" / "first_page.py"


def test_readme_shows_the_first_page_as_it_is():
    assert FIRST_PAGE.read_text() in (ROOT / "README.md").read_text()


@pytest.fixture
def first_page():
    server = serve_program([str(FIRST_PAGE)], "/api/support/socketio")
    yield server.base
    server.stop()


async def test_first_page_content_ajax_and_event(first_page):
    events = []
    client = socketio.AsyncClient()
    client.on("qexupdate_greeting", lambda data: events.append(data))
    await client.connect(first_page, transports=["websocket"], wait_timeout=10)
    try:
        async with aiohttp.ClientSession() as http:
            async with http.get(first_page + "/api/content/") as resp:
                assert await resp.json() == {"card": "GreetingCard", "data": {
                    "text": "Hello!", "name": "greeting", "useSocketioSupport": True}}
            async with http.post(first_page + "/api/ajax_content/rename", data={"who": "Ada"}) as resp:
                assert await resp.json() == {"text": "Hello, Ada!"}
            async with http.get(first_page + "/api/content/") as resp:
                assert (await resp.json())["data"]["text"] == "Hello, Ada!"
        for _ in range(200):
            if events:
                break
            await asyncio.sleep(0.02)
    finally:
        await client.disconnect()
    assert events == [{"text": "Hello, Ada!"}]
