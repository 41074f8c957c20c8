"""Plain content and compiled-events endpoints over HTTP: cookies in and
out, query parameters, the guarded page call and its failure record."""
import asyncio
import logging
import threading

import pytest
from fastapi import FastAPI, HTTPException, Request, Response
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

LOGGER = "zindora.tests.plain_content"


class RecordingPage(AsyncPage):
    """Answers what it received; fails on demand with `self.error`."""

    def __init__(self):
        super().__init__()
        self.calls = []
        self.error = None

    async def _answer(self, kind, kwargs):
        self.calls.append((kind, kwargs))
        await asyncio.sleep(0)
        if self.error is not None:
            raise self.error
        return {k: (v if isinstance(v, str) else type(v).__name__) for k, v in kwargs.items()}

    async def get_content(self, **kwargs):
        return await self._answer("content", kwargs)

    async def get_compiled_events(self, **kwargs):
        return await self._answer("events", kwargs)


def ours(caplog):
    return [r for r in caplog.records if r.name == LOGGER]


def mount(endpoint, *paths):
    app = FastAPI()
    for path in paths or ("/page",):
        app.add_api_route(path, endpoint, methods=["GET"])
    return app


@pytest.fixture
def page():
    return RecordingPage()


KINDS = [
    pytest.param(Web.make_send_content, "content", id="content"),
    pytest.param(Web.make_send_compiled_events, "events", id="compiled_events"),
]


@pytest.mark.parametrize("make, kind", KINDS)
def test_query_overrides_cookie_and_is_written_back(page, make, kind):
    endpoint = make("demo", page, ["theme", "lang"], cookie_options={"samesite": None, "httponly": True})
    client = TestClient(mount(endpoint), cookies={"theme": "light", "sid": "secret"})
    r = client.get("/page?theme=dark&a=1&a=2")
    assert r.status_code == 200
    received = page.calls[0][1]
    assert received["theme"] == "dark" and received["a"] == "2"
    assert "sid" not in received and "lang" not in received
    # Only names in cookie_keys are stored; the query wins over the cookie.
    assert r.headers.get_list("set-cookie") == ["theme=dark; HttpOnly; Path=/"]


@pytest.mark.parametrize("make, kind", KINDS)
def test_cookie_is_rewritten_with_current_options(page, make, kind):
    endpoint = make("demo", page, ["theme"], cookie_options={"max_age": 60, "samesite": "strict"})
    r = TestClient(mount(endpoint), cookies={"theme": "light"}).get("/page")
    assert r.json() == ({"theme": "light"} if kind == "events" else
                        {"theme": "light", "request": "Request", "response": "Response"})
    assert r.headers.get_list("set-cookie") == ["theme=light; Max-Age=60; Path=/; SameSite=strict"]


def test_content_page_gets_request_and_response_objects_over_query_names(page):
    seen = {}

    async def get_content(**kwargs):
        seen.update(kwargs)
        kwargs["response"].set_cookie("own", "1")
        return {"ok": True}

    page.get_content = get_content
    endpoint = Web.make_send_content("demo", page, ["theme"], cookie_options={"samesite": None})
    r = TestClient(mount(endpoint)).get("/page?request=x&response=y&theme=t")
    assert isinstance(seen["request"], Request) and isinstance(seen["response"], Response)
    assert str(seen["request"].url).endswith("/page?request=x&response=y&theme=t")
    assert r.json() == {"ok": True}
    # The page's own cookie and the configured one share the response.
    assert sorted(r.headers.get_list("set-cookie")) == ["own=1; Path=/; SameSite=lax", "theme=t; Path=/"]


def test_compiled_events_pass_query_names_request_and_response_as_text(page):
    r = TestClient(mount(Web.make_send_compiled_events("demo", page, []))).get("/page?request=x&response=y")
    assert r.json() == {"request": "x", "response": "y"}


def test_compiled_events_without_options_use_framework_cookie_defaults(page):
    r = TestClient(mount(Web.make_send_compiled_events("demo", page, ["theme"]))).get("/page?theme=dark")
    assert r.headers.get_list("set-cookie") == ["theme=dark; Path=/; SameSite=lax"]


def test_page_result_is_the_json_body_and_absent_keys_write_nothing(page):
    async def get_content(**kwargs):
        return [1, {"card": "X", "data": {"camelCase": None}}]

    page.get_content = get_content
    r = TestClient(mount(Web.make_send_content("demo", page, ["theme"]))).get("/page")
    assert r.json() == [1, {"card": "X", "data": {"camelCase": None}}]
    assert r.headers.get_list("set-cookie") == []


def test_endpoint_keeps_the_very_cookie_list_and_options(page):
    keys, options = [], {}
    client = TestClient(mount(Web.make_send_content("demo", page, keys, cookie_options=options)))
    assert client.get("/page?theme=dark").headers.get_list("set-cookie") == []
    keys.append("theme")
    options["path"] = "/app"
    assert client.get("/page?theme=dark").headers.get_list("set-cookie") == ["theme=dark; Path=/app; SameSite=lax"]


def test_page_is_awaited_on_the_event_loop_not_in_a_thread_pool(page):
    where = {}

    async def get_content(**kwargs):
        where["page"] = (threading.get_ident(), asyncio.get_running_loop())
        where["task"] = asyncio.current_task()
        await asyncio.sleep(0)
        return "ok"

    page.get_content = get_content
    app = mount(Web.make_send_content("demo", page, []))

    async def recording(scope, receive, send):
        # The thread and loop the server runs the application on.
        if scope["type"] == "http":
            where["app"] = (threading.get_ident(), asyncio.get_running_loop())
        await app(scope, receive, send)

    with TestClient(recording) as client:
        assert client.get("/page").json() == "ok"
    assert where["task"] is not None and where["page"] == where["app"]


# ---- failures -------------------------------------------------------------------


@pytest.mark.parametrize("make, kind, fmt", [
    pytest.param(Web.make_send_content, "content", "GET content error: path=%s page=%s", id="content"),
    pytest.param(Web.make_send_compiled_events, "events", "GET compiled events error: path=%s page=%s",
                 id="compiled_events"),
])
def test_page_failure_is_logged_with_traceback_then_reraised_unchanged(page, caplog, make, kind, fmt):
    page.error = ValueError("broken page")
    endpoint = make("demo/table", page, ["theme"], error_logger=logging.getLogger(LOGGER))
    app = mount(endpoint, "/page", "/alias")
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(ValueError) as ei:
            TestClient(app).get("/alias?theme=dark")
    assert ei.value is page.error
    assert len(ours(caplog)) == 1
    record = ours(caplog)[0]
    assert (record.msg, record.args) == (fmt, ("demo/table", "RecordingPage"))
    assert record.exc_info[1] is page.error
    # The traceback reaches into the page's own code.
    assert "raise self.error" in caplog.text

    r = TestClient(app, raise_server_exceptions=False).get("/page?theme=dark")
    assert r.status_code == 500
    assert r.headers.get_list("set-cookie") == []


@pytest.mark.parametrize("logger, enabled", [(None, True), (logging.getLogger(LOGGER), False)],
                         ids=["no_logger", "logging_off"])
def test_failure_without_logging_still_reraises(page, caplog, logger, enabled):
    page.error = ValueError("quiet")
    endpoint = Web.make_send_content("demo", page, [], error_logger=logger, log_handler_errors=enabled)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(ValueError) as ei:
            TestClient(mount(endpoint)).get("/page")
    assert ei.value is page.error
    assert ours(caplog) == []


def test_falsy_logger_still_logs(page):
    class FalsyLogger:
        def __init__(self):
            self.calls = []

        def __bool__(self):
            return False

        def exception(self, *args):
            self.calls.append(args)

    logger = FalsyLogger()
    page.error = RuntimeError("x")
    with pytest.raises(RuntimeError):
        TestClient(mount(Web.make_send_content("p", page, [], error_logger=logger))).get("/page")
    assert logger.calls == [("GET content error: path=%s page=%s", "p", "RecordingPage")]


def test_http_exception_of_the_page_keeps_its_status(page, caplog):
    page.error = HTTPException(status_code=404, detail="no such page")
    endpoint = Web.make_send_content("demo", page, ["theme"], error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        r = TestClient(mount(endpoint)).get("/page?theme=x")
    assert (r.status_code, r.json()) == (404, {"detail": "no such page"})
    assert len(ours(caplog)) == 1 and ours(caplog)[0].exc_info[1] is page.error
    assert r.headers.get_list("set-cookie") == []


def test_unexpected_keyword_fails_inside_the_guard(caplog):
    class Strict(AsyncPage):
        async def get_compiled_events(self):
            return []

    endpoint = Web.make_send_compiled_events("s", Strict(), [], error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        r = TestClient(mount(endpoint), raise_server_exceptions=False).get("/page?x=1")
    assert r.status_code == 500
    assert [rec.args for rec in ours(caplog)] == [("s", "Strict")]
    assert isinstance(ours(caplog)[0].exc_info[1], TypeError)


def test_cancellation_passes_unlogged(page, caplog):
    page.error = asyncio.CancelledError()
    endpoint = Web.make_send_content("demo", page, [], error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(BaseException):
            TestClient(mount(endpoint)).get("/page")
    assert ours(caplog) == []


def test_cookie_write_failure_is_outside_the_guard(page, caplog):
    endpoint = Web.make_send_content("demo", page, ["theme"], cookie_options={"key": "other"},
                                     error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(TypeError, match="multiple values for keyword argument 'key'"):
            TestClient(mount(endpoint)).get("/page?theme=dark")
    assert len(page.calls) == 1
    assert ours(caplog) == []


def test_failing_logger_replaces_the_page_error(page):
    class Broken:
        def exception(self, *args):
            raise LookupError("logger down")

    page.error = ValueError("page")
    with pytest.raises(LookupError) as ei:
        TestClient(mount(Web.make_send_content("p", page, [], error_logger=Broken()))).get("/page")
    assert ei.value.__context__ is page.error


def test_log_switch_is_fixed_when_the_factory_runs(page, caplog):
    class Switch:
        def __init__(self, on):
            self.on = on

        def __bool__(self):
            return self.on

    switch = Switch(False)
    endpoint = Web.make_send_content("p", page, [], error_logger=logging.getLogger(LOGGER),
                                     log_handler_errors=switch)
    switch.on = True
    page.error = ValueError()
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(ValueError):
            TestClient(mount(endpoint)).get("/page")
    assert ours(caplog) == []


def test_concurrent_requests_keep_their_own_keywords(page):
    gate = {}

    async def get_content(**kwargs):
        n = kwargs["n"]
        gate[n] = asyncio.Event()
        if n == "1":
            await gate[n].wait()
        else:
            gate["1"].set()
        return kwargs["n"]

    page.get_content = get_content
    endpoint = Web.make_send_content("p", page, ["n"])

    async def run():
        import httpx
        transport = httpx.ASGITransport(app=mount(endpoint))
        async with httpx.AsyncClient(transport=transport, base_url="http://t") as client:
            first = asyncio.create_task(client.get("/page?n=1"))
            await asyncio.sleep(0.05)
            second = await client.get("/page?n=2")
            return await first, second

    first, second = asyncio.run(run())
    assert (first.json(), second.json()) == ("1", "2")
    assert first.headers["set-cookie"].startswith("n=1;") and second.headers["set-cookie"].startswith("n=2;")
