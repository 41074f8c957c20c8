"""What the README says of Card.debug: port 8008 on localhost, always, and
answers only under /api/ (no front end)."""
from dataclasses import dataclass
from pathlib import Path

import pytest
import requests
import uvicorn

from serving_helpers import serving_in_thread
from zindora.fields.card import Card

README = " ".join((Path(__file__).resolve().parents[2] / "README.md").read_text().split())


@dataclass
class GreetingCard(Card):
    text: str = "Hello!"
    name: str = "greeting"


@pytest.fixture
def debug_app(monkeypatch):
    """The application debug() would serve, with what it asked of uvicorn."""
    asked = []
    monkeypatch.setattr(uvicorn, "run", lambda app, **options: asked.append((app, options)))
    GreetingCard().debug(False)
    [(app, options)] = asked
    return app, options


def test_debug_serves_on_8008_and_only_under_api(debug_app):
    app, options = debug_app
    assert (options["host"], options["port"]) == ("localhost", 8008)
    with serving_in_thread(app) as base:
        content = requests.get(base + "/api/content/", timeout=10)
        assert content.json() == {"card": "GreetingCard", "data": {"text": "Hello!", "name": "greeting"}}
        for path in ("/", "/index.html", "/greeting", "/api/nothing"):
            assert requests.get(base + path, timeout=10).status_code == 404, path
    assert "It always uses port 8008 on localhost (there is no port parameter" in README
    assert "it answers only under `/api/`" in README and "http://localhost:8008/ answers 404" in README


def test_debug_takes_no_port():
    with pytest.raises(TypeError):
        GreetingCard().debug(True, 9000)
    with pytest.raises(TypeError):
        GreetingCard().debug(port=9000)
