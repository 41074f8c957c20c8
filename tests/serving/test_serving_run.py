"""Web.run: assembly, transport, and the server call; with its defaults it serves."""
import socket
import textwrap
from decimal import Decimal
from fractions import Fraction

import pytest
import requests
import uvicorn
from fastapi import FastAPI

from serving_helpers import ServerProcess
from zindora.async_page import AsyncPage
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web

NOTICE = ("Automatic reload needs the application given to uvicorn as an import string "
          "(\"module:app\"); serving without reload.")


@pytest.fixture
def server_calls(monkeypatch):
    calls = []
    monkeypatch.setattr(uvicorn, "run", lambda *args, **kwargs: calls.append((args, list(kwargs.items()))))
    return calls


def make_web(**settings):
    return Web({"home": AsyncPage(), "start": "home"}, disable_serving=True, **settings)


def test_defaults(server_calls, capsys):
    web = make_web()
    capsys.readouterr()
    assert web.run() is None
    [(args, kwargs)] = server_calls
    assert len(args) == 1 and isinstance(args[0], FastAPI)
    assert kwargs == [("host", "0.0.0.0"), ("port", 8008), ("reload", False)]
    assert "/api/content/home" in [r.path for r in args[0].routes]
    assert capsys.readouterr().out == NOTICE + "\n"


def test_options_follow_the_named_settings(server_calls, capsys):
    make_web().run("127.0.0.1", 9001, False, log_level="warning", workers=1)
    assert server_calls[0][1] == [("host", "127.0.0.1"), ("port", 9001), ("reload", False),
                                  ("log_level", "warning"), ("workers", 1)]
    assert NOTICE not in capsys.readouterr().out


@pytest.mark.parametrize("settings, check", [
    ({"use_socketio_support": True}, lambda web, app: all(p.io is app.sio for p in web.pages.values())),
    ({"use_centrifuge_support": True, "centrifuge_url": "http://127.0.0.1:1/api"},
     lambda web, app: isinstance(web.pages["home"].io, SIOLikeWrapper) and not hasattr(app, "sio")),
    ({}, lambda web, app: web.pages["home"].io is None and not hasattr(app, "sio")),
])
def test_transport_is_attached_before_serving(server_calls, settings, check):
    web = make_web(**settings)
    web.run(debug=False)
    assert check(web, server_calls[0][0][0])


def test_reload_option_is_a_duplicate(server_calls):
    web = make_web(use_socketio_support=True)
    with pytest.raises(TypeError, match="multiple values for keyword argument 'reload'"):
        web.run(reload=True)
    assert server_calls == []
    assert web.pages["home"].io is not None


@pytest.mark.parametrize("kwargs, message", [
    ({"host": 1}, "Argument 'host' has incorrect type (expected str, got int)"),
    ({"host": None}, "Argument 'host' has incorrect type (expected str, got NoneType)"),
    ({"port": "x"}, "Argument 'port' has incorrect type (expected int, got str)"),
    ({"port": None}, "Argument 'port' has incorrect type (expected int, got NoneType)"),
    ({"port": b"80"}, "Argument 'port' has incorrect type (expected int, got bytes)"),
])
def test_bad_arguments(server_calls, kwargs, message):
    with pytest.raises(TypeError) as info:
        make_web().run(**kwargs)
    assert str(info.value) == message
    with pytest.raises(TypeError):
        make_web().run(port="8008")
    assert server_calls == []


@pytest.mark.parametrize("given, port", [
    (8009, 8009),
    (8009.0, 8009),
    (2.5, 2),
    (True, 1),
    (Fraction(17, 2), 8),
    (Decimal("8010"), 8010),
])
def test_a_port_number_is_converted_to_an_integer(server_calls, given, port):
    make_web().run(port=given)
    [(_, kwargs)] = server_calls
    assert dict(kwargs)["port"] == port and type(dict(kwargs)["port"]) is int


def port_in_use(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


def test_run_with_defaults_serves(tmp_path):
    if port_in_use(8008):
        pytest.skip("port 8008 is taken on this machine")
    program = tmp_path / "app.py"
    program.write_text(textwrap.dedent("""
        from zindora.async_page import AsyncPage
        from zindora.velmoor import Web

        class Home(AsyncPage):
            async def get_content(self, **data):
                return {"hello": "world"}

        Web({"home": Home()}, use_socketio_support=True).run()
    """))
    base = "http://127.0.0.1:8008"
    server = ServerProcess([str(program)], cwd=tmp_path)
    try:
        # Once uvicorn says so the port is the program's: only it can answer there.
        try:
            server.wait_for_output(r"Uvicorn running on http://0\.0\.0\.0:8008 ", stream="stderr")
        except RuntimeError as exc:
            if "address already in use" in str(exc):
                pytest.skip("port 8008 was taken on this machine as the server started")
            raise
        assert requests.get(base + "/api/content/home", timeout=5).json() == {"hello": "world"}
        assert requests.get(base + "/api/support/socketio", timeout=5).json() is True
        page = requests.get(base + "/some/page", timeout=5)
        assert page.status_code == 200 and "<html" in page.text.lower()
        handshake = requests.get(base + "/socket.io/", params={"EIO": "4", "transport": "polling"}, timeout=5)
        assert handshake.status_code == 200 and handshake.text.startswith("0{")
    finally:
        out, err = server.stop()
    assert NOTICE in out
