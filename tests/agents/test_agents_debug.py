"""Card.debug: one card served as a one-page application."""
import json
import logging
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest
import requests
import uvicorn

import zindora.velmoor
from serving_helpers import serve_program
from zindora.async_page import AsyncPage
from zindora.fields.card import Card

HERE = Path(__file__).parent
DEV_SERVER = "http://localhost:5173"
APP = "http://localhost:8008"


@pytest.mark.parametrize("mode, socketio", [("default", True), ("off", False), ("zero", False)])
def test_debug_serves_the_card(mode, socketio):
    server = serve_program([str(HERE / "debug_app.py"), mode], "/api/content/")
    base = server.base
    try:
        content = requests.get(base + "/api/content/", timeout=10)
        assert content.status_code == 200
        assert content.json() == {"card": "Note", "data": {"text": "hello", "name": "note"}}

        for origin in (DEV_SERVER, APP):
            answer = requests.get(base + "/api/content/", headers={"Origin": origin}, timeout=10)
            assert answer.headers["access-control-allow-origin"] == origin
            assert answer.headers["access-control-allow-credentials"] == "true"
        other = requests.get(base + "/api/content/", headers={"Origin": "http://elsewhere.test"}, timeout=10)
        assert "access-control-allow-origin" not in other.headers

        polling = requests.get(base + "/socket.io/?EIO=4&transport=polling", timeout=10)
        assert (polling.status_code == 200) is socketio
        # No front end is served: it comes from the development server.
        assert requests.get(base + "/index.html", timeout=10).status_code == 404
    finally:
        out, err = server.stop()
    # What debug asked of the server; it runs until stopped by its process id.
    assert out.splitlines()[0] == "SERVE " + json.dumps({"host": "localhost", "port": 8008, "reload": False})


class Recorded:
    """Web as debug builds it, with what it was given; uvicorn does not serve."""

    def __init__(self, monkeypatch):
        self.webs, self.served = [], []
        real = zindora.velmoor.Web
        recorder = self

        class RecordingWeb(real):
            def __init__(self, pages, **settings):
                recorder.webs.append((pages, list(settings.items())))
                super().__init__(pages, **settings)

        monkeypatch.setattr(zindora.velmoor, "Web", RecordingWeb)
        monkeypatch.setattr(uvicorn, "run", lambda app, **kwargs: self.served.append((app, list(kwargs.items()))))


@pytest.fixture
def recorded(monkeypatch):
    # The first Socket.IO server of a process sets the level and handler of
    # the servers' default loggers; leave them as they were for later tests.
    loggers = [logging.getLogger(name) for name in ("engineio.server", "socketio.server")]
    saved = [(lg.level, list(lg.handlers)) for lg in loggers]
    yield Recorded(monkeypatch)
    for lg, (level, handlers) in zip(loggers, saved):
        lg.setLevel(level)
        lg.handlers[:] = handlers


@dataclass
class Note(Card):
    text: str = "hi"
    name: str = "note"
    use_socketio_support: bool = False
    use_centrifuge_support: bool = False


def test_one_page_application(recorded):
    card = Note()
    assert card.debug() is None
    [(pages, settings)] = recorded.webs
    [(app, served)] = recorded.served
    assert list(pages) == [""]
    page = pages[""]
    page_class = type(page)
    assert page_class.__name__ == "DebugPage"
    assert page_class.__qualname__ == "Card.debug.<locals>.DebugPage"
    assert page_class.__module__ == "zindora.fields.card"
    assert page_class.__doc__ is None
    assert page_class.__bases__ == (AsyncPage,)
    assert [k for k in vars(page_class) if not k.startswith("__") or k == "__init__"] == ["__init__"]
    assert page.fields is card
    # The base constructor ran.
    assert page.ajax_post == {} and page.ajax_get == {}
    assert settings == [
        ("use_socketio_support", True),
        ("enable_cors", True),
        ("disable_serving", True),
        ("serving_url", DEV_SERVER),
        ("cors_origins", [APP, DEV_SERVER]),
    ]
    assert served == [("host", "localhost"), ("port", 8008), ("reload", False)]
    paths = [getattr(r, "path", None) for r in app.routes]
    assert "/api/content/" in paths and "/api/process/" in paths
    assert "/{full_path:path}" not in paths
    assert page.io is app.sio


@pytest.mark.parametrize("given, expected", [((), True), ((False,), False), (("",), False), (([0],), True)])
def test_socketio_switch_takes_the_truth_value(recorded, given, expected):
    Note().debug(*given)
    assert recorded.webs[0][1][0] == ("use_socketio_support", expected)
    assert hasattr(recorded.served[0][0], "sio") is expected


def test_each_call_builds_a_new_page_class(recorded):
    card = Note()
    card.debug(False)
    card.debug(False)
    first, second = (type(pages[""]) for pages, _ in recorded.webs)
    assert first is not second
    assert recorded.webs[0][0][""].fields is recorded.webs[1][0][""].fields is card


def test_refused_settings_start_no_server(recorded):
    with pytest.raises(RuntimeError, match="enable only ONE of use_socketio_support / use_centrifuge_support"):
        Note(use_socketio_support=True, use_centrifuge_support=True).debug()
    assert recorded.served == []


def test_missing_page_module_fails_before_anything_is_built(recorded, monkeypatch):
    monkeypatch.setitem(sys.modules, "zindora.async_page", None)
    with pytest.raises(ImportError):
        Note().debug()
    assert recorded.webs == [] and recorded.served == []


def test_card_module_imports_no_web_stack():
    code = ("import sys, zindora.fields.card; "
            "print(sorted(m for m in ('zindora.velmoor', 'zindora.async_page', 'fastapi') if m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.strip() == "[]"
