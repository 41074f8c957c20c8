"""Typed AJAX POST and form endpoints over HTTP: form fields, aliased raw
fields, values parsed by the page's cards (uploaded files too), 422 for
missing fields, redirects and failure records."""
import dataclasses
import logging
from typing import List, Optional

import pytest
from fastapi import FastAPI, Request, Response, UploadFile
from fastapi.responses import JSONResponse
from fastapi.testclient import TestClient

import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import InputCard
from zindora.types import ParsedQexField, RawQexField

from endpoint_cards import Group

Web = velmoor.Web


@dataclasses.dataclass
class TagsCard(InputCard):
    name: str = "tags"

    def parse(self, data: str) -> List[str]:
        return data.split(",")


@dataclasses.dataclass
class UploadCard(InputCard):
    name: str = "upload"

    def parse(self, data: UploadFile) -> str:
        return f"{data.filename}:{data.file.read().decode()}"


class ShopPage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Group(cards=[TagsCard(), UploadCard(), InputCard()]))
        self.fields.cards[-1].name = "note"
        self.calls = []

    async def add(self, count: int, price: float = 1.5, code: str = RawQexField("none", alias="item-code"),
                  tags: Optional[list] = None, **rest):
        self.calls.append(dict(count=count, price=price, code=code, tags=tags))
        return {"count": count, "price": price, "code": code, "tags": tags}

    async def attach(self, upload: str = ParsedQexField(), note: str = ""):
        self.calls.append(dict(upload=upload, note=note))
        return {"upload": upload, "note": note}

    async def remember(self, resp: Response, key: str = RawQexField("k")):
        resp.set_cookie("remembered", key)
        return {"key": key}

    async def fail(self, count: int = 0):
        raise RuntimeError("no stock")


def client(routes, method="POST", **kw):
    app = FastAPI()
    for path, endpoint in routes:
        app.add_api_route(path, endpoint, methods=[method])
    return TestClient(app, raise_server_exceptions=False, **kw)


@pytest.fixture
def shop():
    page = ShopPage()
    routes = [("/" + name, Web.make_send_ajax_post_content_typed("shop/" + name, page, getattr(page, name)))
              for name in ("add", "attach", "remember")]
    return page, client(routes)


def test_ajax_post_fields_alias_and_card_parsed_value(shop):
    page, c = shop
    r = c.post("/add", data={"count": "3", "item-code": "A7", "tags": "x,y", "code": "ignored", "extra": "1"})
    assert r.status_code == 200
    assert r.json() == {"count": 3, "price": 1.5, "code": "A7", "tags": ["x", "y"]}
    assert page.calls == [dict(count=3, price=1.5, code="A7", tags=["x", "y"])]


@pytest.mark.parametrize("data, missing", [
    ({"item-code": "A7", "tags": "x"}, "count"),     # a parameter without a default is required
    ({"count": "3"}, "tags"),                        # a card's field is required by its parser
])
def test_ajax_post_missing_fields_are_validation_errors(shop, data, missing):
    page, c = shop
    r = c.post("/add", data=data)
    assert r.status_code == 422
    assert [e["loc"][-1] for e in r.json()["detail"]] == [missing]
    assert page.calls == []


def test_ajax_post_invalid_value_is_a_validation_error(shop):
    page, c = shop
    r = c.post("/add", data={"count": "three", "tags": "x"})
    assert r.status_code == 422 and page.calls == []


def test_ajax_post_uploaded_file_parsed_by_its_card(shop):
    page, c = shop
    r = c.post("/attach", data={"note": "n1"}, files={"upload": ("a.txt", b"hello", "text/plain")})
    assert r.json() == {"upload": "a.txt:hello", "note": "n1"}  # note went through InputCard.parse
    assert c.post("/attach", data={"note": "n1"}).status_code == 422


def test_ajax_post_handler_taking_the_response(shop):
    _, c = shop
    r = c.post("/remember", data={"key": "v1"})
    assert r.json() == {"key": "v1"}
    assert r.cookies["remembered"] == "v1"


def test_ajax_post_failure_logged_and_passed_on(caplog):
    page = ShopPage()
    logger = logging.getLogger("typed-post-test")
    endpoint = Web.make_send_ajax_post_content_typed("shop/fail", page, page.fail, error_logger=logger)
    with caplog.at_level(logging.ERROR, logger="typed-post-test"):
        assert client([("/f", endpoint)]).post("/f", data={"count": "1"}).status_code == 500
    [record] = caplog.records
    assert (record.msg, record.args) == ("Ajax POST handler error: path=%s page=%s handler=%s",
                                         ("shop/fail", "ShopPage", "fail"))
    assert str(record.exc_info[1]) == "no stock"


# ---- typed form -----------------------------------------------------------------------


class OrderPage(AsyncPage):
    is_typed = True

    def __init__(self, result=None):
        super().__init__(Group(cards=[TagsCard()]))
        self.result = result
        self.calls = []

    async def process(self, name: str = RawQexField(alias="full-name"), tags: list = None, qty: int = 1):
        self.calls.append(dict(name=name, tags=tags, qty=qty))
        return self.result if self.result is not None else f"/done/{name}"


class RequestNamedOtherwise(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Group())

    async def process(self, req: Request, title: str = RawQexField()):
        return f"/seen/{title}/{req.method}"


class FailingForm(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Group())

    async def process(self, title: str = RawQexField("t")):
        raise ValueError("bad form")


def form_client(page, **settings):
    endpoint = Web.make_process_page_form_typed("orders/new", page, **settings)
    assert endpoint.__name__ == "process_page_form__orders_new"
    return client([("/orders/new", endpoint), ("/alias", endpoint)], follow_redirects=False)


@pytest.mark.parametrize("settings, location", [
    (dict(disable_serving=False), "/done/Ann"),
    (dict(admin_subdomain="/admin/", disable_serving=False), "/admin/done/Ann"),
    (dict(admin_subdomain="/admin/", serving_url="http://front.example"), "http://front.example/admin/done/Ann"),
    (dict(), "/done/Ann"),  # serving disabled, no serving address and no Referer: stays relative
])
def test_form_redirects(settings, location):
    page = OrderPage()
    r = form_client(page, **settings).post("/orders/new", data={"full-name": "Ann", "tags": "a,b", "qty": "2"})
    assert r.status_code == 303
    assert r.headers["location"] == location
    # qty is kept as declared, so the framework reads it from the query, not the form
    assert page.calls == [dict(name="Ann", tags=["a", "b"], qty=1)]


def test_form_plain_parameter_read_by_the_framework_default_rules():
    page = OrderPage()
    r = form_client(page, disable_serving=False).post("/orders/new?qty=4", data={"full-name": "Bo", "tags": "c"})
    assert r.status_code == 303 and page.calls[-1]["qty"] == 4


def test_form_response_result_passes_unchanged():
    page = OrderPage(result=JSONResponse({"ok": True}, status_code=201))
    r = form_client(page).post("/orders/new", data={"full-name": "Ann", "tags": "x"})
    assert (r.status_code, r.json()) == (201, {"ok": True})


@pytest.mark.parametrize("data", [{"tags": "x"}, {"full-name": "Ann"}])
def test_form_missing_required_fields_are_validation_errors(data):
    page = OrderPage()
    assert form_client(page).post("/orders/new", data=data).status_code == 422
    assert page.calls == []


def test_form_request_parameter_under_another_name():
    c = form_client(RequestNamedOtherwise(), serving_url="http://front.example")
    r = c.post("/orders/new", data={"title": "T"})
    assert r.status_code == 303
    assert r.headers["location"] == "http://front.example/seen/T/POST"


def test_form_failure_logs_canonical_path(caplog):
    logger = logging.getLogger("typed-form-test")
    with caplog.at_level(logging.ERROR, logger="typed-form-test"):
        r = form_client(FailingForm(), error_logger=logger).post("/alias", data={"title": "x"})
    assert r.status_code == 500
    [record] = caplog.records
    assert (record.msg, record.args) == ("Form process error: path=%s page=%s handler=%s",
                                         ("orders/new", "FailingForm", "process"))


class TextAnnotatedPage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Group())

    async def total(self, count: "int", unit: "Unit" = "kg"):
        return {"count": count, "unit": unit}


Unit = str  # resolved in this module, where the handler was written


def test_text_annotations_resolve_in_the_handlers_module():
    page = TextAnnotatedPage()
    endpoint = Web.make_send_ajax_post_content_typed("total", page, page.total)
    assert [p.annotation for p in endpoint.__signature__.parameters.values()][2:] == [int, str]
    c = client([("/t", endpoint)])
    assert c.post("/t", data={"count": "2"}).json() == {"count": 2, "unit": "kg"}
    assert c.post("/t", data={"count": "two"}).status_code == 422
