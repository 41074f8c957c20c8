"""The demo's "more" page, served by a real uvicorn: its modal, image, floating
action button and clipboard buttons reach the browser, and its AJAX calls
open the modal and replace the image over Socket.IO."""
import asyncio
import base64
import io
from pathlib import Path

import aiohttp
import pytest
import socketio
from PIL import Image

from serving_helpers import demo_server

PREFIX = "data:image/jpeg;charset=utf-8;base64, "
README = " ".join((Path(__file__).resolve().parents[2] / "README.md").read_text().split())


def decode(src):
    assert src.startswith(PREFIX)
    return Image.open(io.BytesIO(base64.b64decode(src[len(PREFIX):])))


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base
    assert f"{server.base}/more" in server.out
    assert "(IO) qexupdate_sunset" in server.err


async def test_more_page(demo):
    events = []
    client = socketio.AsyncClient()
    for name in ("qexopenModal_details", "qexcloseModal_details", "qexupdate_sunset"):
        client.on(name, lambda data, name=name: events.append((name, data)))
    await client.connect(demo, transports=["websocket"], wait_timeout=10)
    try:
        async with aiohttp.ClientSession() as http:
            async with http.get(demo + "/api/content/more") as resp:
                page = await resp.json()
            async with http.post(demo + "/api/ajax_content/open_details", data={"key": "share"}) as resp:
                assert await resp.json() == {"opened": "share"}
            async with http.post(demo + "/api/ajax_content/close_details") as resp:
                assert await resp.json() == {"closed": True}
            async with http.post(demo + "/api/ajax_content/redraw", data={"hue": "200"}) as resp:
                assert resp.status == 200
        for _ in range(200):
            if len(events) == 3:
                break
            await asyncio.sleep(0.02)
    finally:
        await client.disconnect()

    image, share, modal, fab = page["content"]
    assert [image["card"], share["card"], modal["card"], fab["card"]] == [
        "ImageEmbedCard", "ClipboardButtonCard", "URLBasedModalCard", "FABCard"]
    picture = decode(image["data"]["src"])
    assert f"`/more` the cards with the image as a long `{PREFIX}...` text" in README
    assert (picture.format, picture.size, picture.mode) == ("JPEG", (240, 120), "RGB")
    assert list(modal["data"]["contentMap"]) == ["photo", "share"]
    assert modal["data"]["contentMap"]["share"] == share
    assert modal["data"]["contentMap"]["photo"]["data"]["src"] == image["data"]["src"]
    assert [c["data"]["name"] for c in fab["content"]] == ["copyHex", "copySrc"]
    assert fab["data"]["position"] == "bottom-right"

    assert events[:2] == [("qexopenModal_details", {"modalName": "share"}), ("qexcloseModal_details", {})]
    name, data = events[2]
    assert name == "qexupdate_sunset" and list(data) == ["src"]
    assert decode(data["src"]).size == (240, 120) and data["src"] != image["data"]["src"]
