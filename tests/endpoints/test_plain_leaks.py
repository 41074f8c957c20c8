"""The plain endpoints awaited many times directly: no references or memory
kept per request, on success and on failure."""
import asyncio
import sys

import pytest
from starlette.requests import Request
from starlette.responses import Response

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

from leak_check import measure_growth


class Page(AsyncPage):
    fail = False

    async def _answer(self, **kwargs):
        await asyncio.sleep(0)
        if self.fail:
            raise ValueError("fail")
        return "/done"

    get_content = get_compiled_events = process = _answer

    async def handler(self, **kwargs):
        return await self._answer(**kwargs)


def make_request(method, body=b""):
    sent = False

    async def receive():
        nonlocal sent
        if sent:
            return {"type": "http.disconnect"}
        sent = True
        return {"type": "http.request", "body": body, "more_body": False}

    scope = {"type": "http", "method": method, "path": "/x", "query_string": b"theme=dark&a=1",
             "headers": [(b"cookie", b"theme=light"), (b"content-type", b"application/x-www-form-urlencoded"),
                         (b"referer", b"http://front/page")]}
    return Request(scope, receive)


class CountingLogger:
    """Keeps nothing of the records it is given."""

    def __init__(self):
        self.count = 0

    def exception(self, msg, *args):
        assert sys.exc_info()[0] is ValueError
        self.count += 1


def endpoints(page, logger):
    common = {"error_logger": logger}
    return {
        "content": (Web.make_send_content("p", page, ["theme"], **common), "GET", 2),
        "events": (Web.make_send_compiled_events("p", page, ["theme"], **common), "GET", 2),
        "ajax_get": (Web.make_send_ajax_get_content("k", page, page.handler, "by_underscore", **common), "GET", 2),
        "ajax_post": (Web.make_send_ajax_post_content("k", page, page.handler, "by_underscore", **common), "POST", 2),
        "form": (Web.make_process_page_form("p", page, "by_underscore", **common), "POST", 1),
    }


@pytest.mark.parametrize("fail", [False, True], ids=["success", "failure"])
@pytest.mark.parametrize("name", ["content", "events", "ajax_get", "ajax_post", "form"])
def test_no_growth_over_many_requests(name, fail):
    page = Page()
    page.fail = fail
    logger = CountingLogger()
    endpoint, method, nargs = endpoints(page, logger)[name]

    async def once():
        request = make_request(method, b"a=1&p__zindora__x=2")
        args = (request, Response()) if nargs == 2 else (request,)
        try:
            await endpoint(*args)
        except ValueError:
            assert fail

    async def requests(n):
        for _ in range(n):
            await once()

    growth = measure_growth(lambda n: asyncio.run(requests(n)), [page, endpoint, Page.handler],
                            warmup=200, traced_warmup=200, calls=2000)
    assert growth.refs_after == growth.refs_before
    assert growth.traced_bytes < 200_000, growth.traced_bytes
    assert logger.count == (2400 if fail else 0)
