"""Leak check of the document path: native, handed to the library, and failing."""
import pytest

from document_models import Catching, Holder, Leaf, OwnDict, Point, sample_page
from leak_check import assert_steady, repeat

CALLS = 2000

page = sample_page(5)
mixed = Holder(held_items=[Catching(known_value=[1]), OwnDict(), Point(1, {2: (3,)}), {"a", "b"}])
cycle = Holder()
cycle.held_items.append(cycle)


def failing():
    try:
        cycle.generate()
    except RecursionError:
        return
    raise AssertionError("expected a failure")


OPERATIONS = {
    "native": lambda: page.generate(),
    "nested-library": lambda: mixed.generate(),
    "top-level-library": lambda: Catching(known_value=[page.held_items[0]]).generate(),
    "cycle": failing,
}


# A failing cycle unwinds a thousand library frames per call: fewer calls.
CALLS_OF = {"cycle": 20}


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_documents_do_not_leak(name):
    watched = [page, mixed, cycle, Leaf]
    calls = CALLS_OF.get(name, CALLS)
    assert_steady(repeat(OPERATIONS[name]), watched, calls=calls, warmup=5, traced_warmup=5)


# ---- endpoint bodies ------------------------------------------------------------------------------


def _endpoint_driver(value):
    """Awaits the content endpoint as FastAPI does, with the matched route in
    the scope, so plain results take the finished-response path."""
    import asyncio

    from fastapi import Response
    from fastapi.routing import APIRoute
    from starlette.requests import Request

    from zindora.async_page import AsyncPage
    from zindora.velmoor import Web

    class ValuePage(AsyncPage):
        async def get_content(self, **data):
            return value

    endpoint = Web.make_send_content("p", ValuePage(), ["theme"], cookie_options={"samesite": "none"})
    scope = {"type": "http", "method": "GET", "path": "/p", "query_string": b"theme=dark",
             "headers": [(b"cookie", b"theme=light")], "route": APIRoute("/p", endpoint)}
    request = Request(scope)

    def run(n):
        async def calls():
            for _ in range(n):
                response = Response()
                del response.headers["content-length"]
                response.status_code = None
                await endpoint(request=request, response=response)
        asyncio.run(calls())

    return run


@pytest.mark.parametrize("value", [{"card": "X", "data": {"a": [1, "b", None]}}, {"at": {1, 2}}],
                         ids=["plain", "not-plain"])
def test_endpoint_bodies_do_not_leak(value):
    assert_steady(_endpoint_driver(value), [value], calls=CALLS)
