"""Responses of the content, compiled-events and AJAX endpoints byte for byte
against FastAPI's own path (a hand-written `async def` endpoint returning the
same result), over a real uvicorn server: status, headers in order (cookies
included) and body."""
import datetime
import decimal
import enum
import http.client
import itertools
from typing import Any

import pytest
from fastapi import FastAPI, Request, Response
from fastapi.responses import JSONResponse, PlainTextResponse
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

from document_models import Text, sample_page
from serving_helpers import serving_in_thread

COOKIE_OPTIONS = {"samesite": "none"}


class Shade(enum.Enum):
    DARK = "dark"


class ValuePage(AsyncPage):
    """Answers `value`; `touch(response)` may set headers or a status first."""

    value: Any = None
    touch = None

    async def get_content(self, **data):
        if self.touch and "response" in data:
            self.touch(data["response"])
        return self.value

    async def get_compiled_events(self, **data):
        return self.value

    async def ajax(self, **data):
        return self.value


class TypedPage(ValuePage):
    async def get_content(self, theme: str = "", response: Response = None):
        if self.touch:
            self.touch(response)
        return self.value


class ModelPage(ValuePage):
    """A return annotation: FastAPI validates and serialises through a response model."""

    async def get_content(self, theme: str = "") -> dict:
        return self.value


class OtherJSON(JSONResponse):
    media_type = "application/vnd.other+json"

    def render(self, content):
        return b"other:" + super().render(content)


page = ValuePage()
typed_page = TypedPage()
model_page = ModelPage()


def build_app() -> FastAPI:
    app = FastAPI()
    keys = ["theme"]
    routes = {
        "content": Web.make_send_content("p", page, keys, cookie_options=COOKIE_OPTIONS),
        "events": Web.make_send_compiled_events("p", page, keys),
        "ajax": Web.make_send_ajax_get_content("k", page, page.ajax),
        "typed": Web.make_send_content_typed("t", typed_page, keys, cookie_options=COOKIE_OPTIONS),
    }
    for name, endpoint in routes.items():
        app.add_api_route(f"/ours/{name}", endpoint, methods=["GET"])
    # Routes whose own settings decide the body: another response class, a
    # status code, a response model.
    app.add_api_route("/ours/other-class", Web.make_send_content("p", page, keys), methods=["GET"],
                      response_class=OtherJSON)
    app.add_api_route("/ours/route-status", Web.make_send_content("p", page, keys), methods=["GET"],
                      status_code=201)
    app.add_api_route("/ours/model", Web.make_send_content_typed("m", model_page, keys), methods=["GET"])

    # The same work written by hand: FastAPI encodes what these return.
    @app.get("/ref/content")
    async def ref_content(request: Request, response: Response):
        data = {k: v for k, v in request.cookies.items() if k in keys}
        data.update(request.query_params)
        data.update(request=request, response=response)
        content = await page.get_content(**data)
        for key in keys:
            if key in data:
                response.set_cookie(key=key, value=data[key], **COOKIE_OPTIONS)
        return content

    @app.get("/ref/events")
    async def ref_events(request: Request, response: Response):
        data = {k: v for k, v in request.cookies.items() if k in keys}
        data.update(request.query_params)
        content = await page.get_compiled_events(**data)
        for key in keys:
            if key in data:
                response.set_cookie(key=key, value=data[key])
        return content

    @app.get("/ref/ajax")
    async def ref_ajax(request: Request):
        return await page.ajax(**dict(request.query_params))

    @app.get("/ref/other-class", response_class=OtherJSON)
    async def ref_other_class(request: Request, response: Response):
        return await ref_events_like(request, response)

    @app.get("/ref/route-status", status_code=201)
    async def ref_route_status(request: Request, response: Response):
        return await ref_events_like(request, response)

    async def ref_events_like(request, response):
        data = {k: v for k, v in request.cookies.items() if k in keys}
        data.update(request.query_params)
        content = await page.get_content(**data)
        for key in keys:
            if key in data:
                response.set_cookie(key=key, value=data[key])
        return content

    @app.get("/ref/model")
    async def ref_model(response: Response, theme: str = "") -> dict:
        content = await model_page.get_content(theme=theme)
        if theme is not None:
            response.set_cookie(key="theme", value=theme)
        return content

    @app.get("/ref/typed")
    async def ref_typed(response: Response, theme: str = ""):
        content = await typed_page.get_content(theme=theme, response=response)
        if theme is not None:
            response.set_cookie(key="theme", value=theme, **COOKIE_OPTIONS)
        return content

    return app


@pytest.fixture(scope="module")
def base():
    with serving_in_thread(build_app()) as url:
        yield url.rsplit(":", 1)[1]


def fetch(port, path, query="?theme=dark&x=1", cookie="theme=light; other=1"):
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=10)
    try:
        conn.request("GET", path + query, headers={"Cookie": cookie})
        resp = conn.getresponse()
        headers = [(k.lower(), v) for k, v in resp.getheaders() if k.lower() not in ("date", "server")]
        return resp.status, headers, resp.read()
    finally:
        conn.close()


def both(port, kind):
    return fetch(port, f"/ours/{kind}"), fetch(port, f"/ref/{kind}")


KINDS = ["content", "events", "ajax", "typed"]


def serve(value, touch=None):
    page.value = typed_page.value = model_page.value = value
    page.touch = typed_page.touch = touch


CASES = {
    "card-document": sample_page(3).generate(),
    "plain-nesting": {"a": [1, 2.5, True, None, "é\u2028\"\\"], "b": (1, (2,)), "": {}},
    "none": None,
    "text": "just text",
    "number": 3,
    "sqlalchemy-like-keys": {"_sa_state": 1, "_s": 2, "kept": {"_sa": 3}},
    "non-text-keys": {1: "a", None: "b", 2.5: "c", True: "d"},
    "datetime": {"at": datetime.datetime(2024, 1, 2, 3, 4, 5)},
    "enum-and-subclass": [Shade.DARK, Text("t"), decimal.Decimal("1.5")],
    "set": {"s": {1}},
    "large-ints-and-floats": [10 ** 30, -0.0, 1e300, 5e-324],
}


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("case", list(CASES))
def test_bodies_match_fastapi(base, kind, case):
    serve(CASES[case])
    ours, ref = both(base, kind)
    assert ours == ref
    assert ours[0] == 200


def set_header(response):
    response.headers["x-extra"] = "1"
    response.set_cookie("own", "cookie")


def set_status(status):
    def touch(response):
        response.status_code = status
    return touch


@pytest.mark.parametrize("kind", ["other-class", "route-status", "model"])
@pytest.mark.parametrize("case", ["card-document", "plain-nesting", "sqlalchemy-like-keys"])
def test_route_settings_are_honoured(base, kind, case):
    serve(CASES[case])
    ours, ref = both(base, kind)
    assert ours == ref
    assert ours[0] == (201 if kind == "route-status" else 200)


@pytest.mark.parametrize("kind", ["content", "typed"])
@pytest.mark.parametrize("touch", [set_header, set_status(201), set_status(204), set_status(304)],
                         ids=["headers-and-cookie", "status-201", "status-204", "status-304"])
def test_what_the_page_sets_on_the_response_is_kept(base, kind, touch):
    serve({"a": 1}, touch)
    ours, ref = both(base, kind)
    assert ours == ref


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("value", [float("nan"), {"x": [float("inf")]}], ids=["nan", "nested-inf"])
def test_non_finite_numbers_still_fail(base, kind, value):
    serve(value)
    ours, ref = both(base, kind)
    assert ours[0] == ref[0] == 500
    assert ours == ref


@pytest.mark.parametrize("kind", KINDS)
def test_a_response_from_the_page_passes_through(base, kind):
    serve(PlainTextResponse("hello", status_code=202))
    ours, ref = both(base, kind)
    assert ours == ref
    assert ours[0] == 202 and ours[2] == b"hello"


json_values = st.recursive(
    st.one_of(st.none(), st.booleans(), st.integers(), st.floats(allow_nan=False, allow_infinity=False),
              st.text(max_size=5), st.sampled_from([Shade.DARK, Text("sub"), datetime.date(2024, 1, 1)])),
    lambda children: st.one_of(
        st.lists(children, max_size=3),
        st.tuples(children, children),
        st.dictionaries(st.one_of(st.text(max_size=4), st.sampled_from(["_sa", "_sax", "sa"])), children,
                        max_size=3),
        st.dictionaries(st.integers(), children, max_size=2),
    ),
    max_leaves=10,
)

kind_cycle = itertools.cycle(KINDS)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(json_values)
def test_generated_results_match_fastapi(base, value):
    kind = next(kind_cycle)
    serve(value)
    ours, ref = both(base, kind)
    assert ours == ref


@pytest.mark.parametrize("kind", KINDS)
def test_only_results_that_are_not_plain_reach_the_encoder(base, kind, monkeypatch):
    import fastapi.routing

    seen = []
    original = fastapi.routing.jsonable_encoder

    def counting(obj, *args, **kwargs):
        seen.append(obj)
        return original(obj, *args, **kwargs)

    monkeypatch.setattr(fastapi.routing, "jsonable_encoder", counting)
    serve({"plain": [1, "a"]})
    assert fetch(base, f"/ours/{kind}")[0] == 200
    assert seen == []
    serve({"at": datetime.date(2024, 1, 1)})
    assert fetch(base, f"/ours/{kind}")[0] == 200
    assert len(seen) == 1
