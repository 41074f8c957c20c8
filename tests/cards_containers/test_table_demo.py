"""The demo's tables page: served by examples/demo.py, its toast reaches a
Socket.IO client, and it shows the same table with or without pandas."""
import asyncio
import json
import subprocess
import sys
import aiohttp
import pytest
import socketio

from serving_helpers import EXAMPLES, demo_server

PLANETS = {
    "headers": [["Planet", "Distance (AU)", "Moons"]],
    "rows": [["Saturn", 9.54, "146"], ["Jupiter", 5.2, "95"], ["Mars", 1.52, "2"], ["Earth", 1.0, "1"],
             ["Mercury", 0.39, "0"], ["Venus", 0.72, "0"]],
}


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base
    assert f"{server.base}/tables" in server.out


async def test_tables_page_and_its_toast(demo):
    toasts = []
    client = socketio.AsyncClient()
    client.on("qextoast_notes", lambda data: toasts.append(data))
    await client.connect(demo, transports=["websocket"], wait_timeout=10)
    try:
        async with aiohttp.ClientSession() as http:
            async with http.get(demo + "/api/content/tables") as resp:
                table, notes = (await resp.json())["content"]
            async with http.post(demo + "/api/ajax_content/toast", data={"message": "hi"}) as resp:
                assert await resp.json() == {"sent": "qextoast_notes", "message": "hi"}
        for _ in range(200):
            if toasts:
                break
            await asyncio.sleep(0.02)
    finally:
        await client.disconnect()
    assert table["card"] == "TableCard"
    assert {k: table["data"][k] for k in PLANETS} == PLANETS
    assert table["data"]["rowUrls"][0] == "https://en.wikipedia.org/wiki/Saturn"
    assert notes["card"] == "SigruneCard" and notes["data"]["name"] == "notes"
    assert toasts == [{"message": "hi", "type": "info", "transition": None, "position": "bottom-right", "sx": None}]


PAGE_DOCUMENT = """
import json, sys
if sys.argv[1] == "hide":
    sys.modules["pandas"] = None
from pages_tables import TablesPage, pd
print(pd is None)
print(json.dumps(TablesPage().fields.generate()))
"""


def test_same_table_with_and_without_pandas():
    docs = []
    for mode in ("hide", "keep"):
        out = subprocess.run([sys.executable, "-c", PAGE_DOCUMENT, mode], capture_output=True, text=True,
                             cwd=EXAMPLES, timeout=120)
        assert out.returncode == 0, out.stderr
        hidden, doc = out.stdout.splitlines()
        assert hidden == str(mode == "hide")
        docs.append(json.loads(doc))
    assert docs[0] == docs[1]
    assert {k: docs[0]["content"][0]["data"][k] for k in PLANETS} == PLANETS
