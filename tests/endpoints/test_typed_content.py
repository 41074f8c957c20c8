"""Typed content, compiled-events and AJAX GET endpoints over HTTP: the
framework parses the page method's parameters; cookies are written back from
the parsed values."""
import logging
from typing import Optional

import pytest
from fastapi import Cookie, FastAPI, HTTPException, Request, Response
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web


class ThemePage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__()
        self.calls = []

    async def get_content(self, theme: Optional[str] = None, q: int = 1, sid: Optional[str] = Cookie(None)):
        self.calls.append({"theme": theme, "q": q, "sid": sid})
        return {"theme": theme, "q": q, "sid": sid}

    async def get_compiled_events(self, theme: Optional[str] = None):
        self.calls.append({"theme": theme})
        return [theme]


class ResponsePage(AsyncPage):
    is_typed = True

    async def get_content(self, response: Response, request: Request, theme: str = "light"):
        response.set_cookie("own", "mine")
        return {"path": request.url.path, "theme": theme}


class FailingPage(AsyncPage):
    is_typed = True

    def __init__(self, error):
        super().__init__()
        self.error = error

    async def get_content(self, theme: Optional[str] = None):
        raise self.error

    async def get_compiled_events(self, theme: Optional[str] = None):
        raise self.error


def client(*routes):
    app = FastAPI()
    for path, endpoint in routes:
        app.add_api_route(path, endpoint, methods=["GET"])
    return TestClient(app, raise_server_exceptions=False)


def cookies_set(response):
    return response.headers.get_list("set-cookie")


@pytest.mark.parametrize("query, cookies, theme, written", [
    ("?theme=dark&q=3", {}, "dark", ["theme=dark; Path=/; SameSite=none"]),
    ("?q=3", {"theme": "light"}, None, []),       # the schema reads theme from the query only
    ("?theme=&q=3", {}, "", ['theme=""; Path=/; SameSite=none']),  # an empty value is written
    ("?sid=1&q=3", {"sid": "abc"}, None, []),     # sid is parsed from the cookie, not a cookie key
])
def test_content_cookies_follow_parsed_values(query, cookies, theme, written):
    page = ThemePage()
    endpoint = Web.make_send_content_typed("demo", page, ["theme", "missing"], cookie_options={"samesite": "none"})
    c = client(("/c", endpoint))
    c.cookies.update(cookies)
    r = c.get("/c" + query)
    assert r.status_code == 200
    assert r.json()["theme"] == theme
    assert r.json()["q"] == 3
    assert page.calls[-1]["sid"] == cookies.get("sid")
    assert set(page.calls[-1]) == {"theme", "q", "sid"}  # no request or response
    assert cookies_set(r) == written


def test_content_validation_error_never_reaches_the_page():
    page = ThemePage()
    c = client(("/c", Web.make_send_content_typed("demo", page, ["theme"])))
    r = c.get("/c?q=many&theme=dark")
    assert r.status_code == 422
    assert r.json()["detail"][0]["loc"] == ["query", "q"]
    assert page.calls == [] and cookies_set(r) == []


def test_page_that_takes_the_response_shares_it_with_the_cookie_writer():
    endpoint = Web.make_send_content_typed("demo", ResponsePage(), ["theme"], cookie_options={"httponly": True})
    r = client(("/r", endpoint)).get("/r?theme=dark")
    assert r.json() == {"path": "/r", "theme": "dark"}
    assert sorted(cookies_set(r)) == ["own=mine; Path=/; SameSite=lax", "theme=dark; HttpOnly; Path=/; SameSite=lax"]


def test_compiled_events_cookies_carry_the_framework_defaults():
    page = ThemePage()
    endpoint = Web.make_send_compiled_events_typed("demo", page, ["theme"])
    r = client(("/e", endpoint)).get("/e?theme=dark")
    assert r.json() == ["dark"]
    assert cookies_set(r) == ["theme=dark; Path=/; SameSite=lax"]


@pytest.mark.parametrize("factory, fmt", [
    ("make_send_content_typed", "GET content error: path=%s page=%s"),
    ("make_send_compiled_events_typed", "GET compiled events error: path=%s page=%s"),
])
@pytest.mark.parametrize("error, status", [(ValueError("boom"), 500), (HTTPException(404, "gone"), 404)])
def test_page_failure_is_logged_once_and_passed_on(caplog, factory, fmt, error, status):
    logger = logging.getLogger("typed-content-test")
    endpoint = getattr(Web, factory)("demo/table", FailingPage(error), ["theme"], error_logger=logger)
    with caplog.at_level(logging.ERROR, logger="typed-content-test"):
        r = client(("/alias", endpoint)).get("/alias?theme=dark")
    assert r.status_code == status
    assert cookies_set(r) == []
    [record] = caplog.records
    assert (record.msg, record.args) == (fmt, ("demo/table", "FailingPage"))
    assert record.exc_info[1] is error


@pytest.mark.parametrize("options", [{"error_logger": None}, {"log_handler_errors": False}])
def test_page_failure_without_logging(caplog, options):
    options = {"error_logger": logging.getLogger("typed-content-test"), **options}
    endpoint = Web.make_send_content_typed("demo", FailingPage(KeyError("k")), [], **options)
    with caplog.at_level(logging.ERROR):
        assert client(("/c", endpoint)).get("/c").status_code == 500
    assert caplog.records == []


# ---- AJAX GET ------------------------------------------------------------------------


class FinderPage(AsyncPage):
    is_typed = True

    async def find(self, q: str, limit: int = 10):
        return {"q": q, "limit": limit}

    async def whoami(self, request: Request, response: Response, tag: str = "t"):
        response.headers["x-tag"] = tag
        return {"host": request.url.hostname, "tag": tag}

    async def broken(self, q: str = ""):
        raise KeyError(q)


def test_ajax_get_passes_only_declared_parameters():
    page = FinderPage()
    c = client(("/find", Web.make_send_ajax_get_content_typed("user/find", page, page.find)),
                ("/who", Web.make_send_ajax_get_content_typed("who", page, page.whoami)))
    assert c.get("/find?q=ann&limit=2&other=x").json() == {"q": "ann", "limit": 2}
    assert c.get("/find?limit=2").status_code == 422
    c.cookies.set("theme", "dark")
    r = c.get("/who?tag=blue")
    assert r.json() == {"host": "testserver", "tag": "blue"}
    assert r.headers["x-tag"] == "blue"
    assert cookies_set(r) == []


def test_ajax_get_failure_logged_with_handler_name(caplog):
    page = FinderPage()
    logger = logging.getLogger("typed-ajax-get-test")
    endpoint = Web.make_send_ajax_get_content_typed("user/find", page, page.broken, error_logger=logger)
    with caplog.at_level(logging.ERROR, logger="typed-ajax-get-test"):
        assert client(("/b", endpoint)).get("/b?q=x").status_code == 500
    [record] = caplog.records
    assert (record.msg, record.args) == ("Ajax GET handler error: path=%s page=%s handler=%s",
                                         ("user/find", "FinderPage", "broken"))
