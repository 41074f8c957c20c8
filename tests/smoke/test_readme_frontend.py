"""What the README says a browser shows: headless Chromium opens the demo's
pages and the first page on servers on 127.0.0.1. Each page shows its content
document as JSON, read once; no Socket.IO connection is made."""
import json
import sys
import time
from pathlib import Path

import pytest
import requests

from serving_helpers import demo_server, serve_program

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "frontend"))  # the browser driver's home
from headless_chromium import NEEDS_BROWSER, HeadlessChromium, find_chromium  # noqa: E402

ROOT = Path(__file__).resolve().parents[2]
README = " ".join((ROOT / "README.md").read_text().split())
CHROMIUM = find_chromium()
pytestmark = NEEDS_BROWSER

SHOWN = """(() => {
  const box = document.querySelectorAll("#app > section.zindora-card");
  if (box.length !== 1) return null;
  return {text: box[0].textContent, error: box[0].classList.contains("zindora-error")};
})()"""


@pytest.fixture(scope="module")
def browser():
    b = HeadlessChromium(CHROMIUM)
    yield b
    b.close()


def no_socketio(load):
    return not [url for url in [*load.statuses, *load.failed] if "socket.io" in url]


# page -> what the README says the box shows of it
DEMO_PAGES = {
    "": '"card": "TextCard"',
    "start": '"card": "TextCard"',
    "counter": '"card": "CounterCard"',
    "guestbook": '"card": "EntryInputCard"',
    "tables": '"headers": [',
    "boxes": '"card": "BoxCard"',
    "more": '"src": "data:image/jpeg;charset=utf-8;base64, ',
}


def test_demo_pages_show_their_documents_as_json(browser):
    with demo_server() as demo:
        for page, part in DEMO_PAGES.items():
            load = browser.load(f"{demo.base}/{page}", SHOWN)
            assert not load.result["error"] and not load.errors, page
            shown = load.result["text"]
            assert json.loads(shown) == requests.get(f"{demo.base}/api/content/{page}", timeout=10).json(), page
            assert part in shown, page
            assert no_socketio(load), page
        missing = browser.load(demo.base + "/no-such-page", SHOWN).result
    assert missing == {"text": "Could not load /api/content/no-such-page: no page at this address", "error": True}
    assert ("A path with no page behind it shows \"Could not load /api/content/<path>: no page at this address\""
            " in red") in README


def test_page_is_read_once_and_hears_no_events(browser):
    server = serve_program([str(ROOT / "examples" / "first_page.py")], "/api/support/socketio")
    base = server.base
    try:
        load = browser.load(base + "/", SHOWN)
        assert json.loads(load.result["text"])["data"]["text"] == "Hello!"
        assert no_socketio(load)
        # The server has sent its event once this answer is in.
        assert requests.post(base + "/api/ajax_content/rename", data={"who": "Ada"}, timeout=10).ok
        time.sleep(0.5)
        assert json.loads(browser.evaluate(SHOWN)["text"])["data"]["text"] == "Hello!"
        again = browser.load(base + "/", SHOWN)
        assert json.loads(again.result["text"])["data"]["text"] == "Hello, Ada!"
    finally:
        server.stop()
    assert "It has no Socket.IO client: no event reaches it, and nothing on it changes until you reload." in README
