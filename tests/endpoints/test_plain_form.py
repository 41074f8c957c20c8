"""Plain form endpoint over HTTP: the nested form reaches `process`, whose
answer becomes a 303 redirect under the admin prefix and serving base, or
passes through when it is already a response."""
import logging

import pytest
from fastapi import FastAPI, HTTPException
from fastapi.responses import JSONResponse, RedirectResponse
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

LOGGER = "zindora.tests.plain_form"
SEP = Web.QEXBREAK


def ours(caplog):
    return [r for r in caplog.records if r.name == LOGGER]


class FormPage(AsyncPage):
    def __init__(self, answer="/done"):
        super().__init__()
        self.answer = answer
        self.calls = []
        self.error = None

    async def process(self, **kwargs):
        self.calls.append(kwargs)
        if self.error is not None:
            raise self.error
        return self.answer


def client_for(endpoint, *paths, raise_errors=True):
    app = FastAPI()
    for path in paths or ("/form",):
        app.add_api_route(path, endpoint, methods=["POST"])
    return TestClient(app, raise_server_exceptions=raise_errors, follow_redirects=False)


def post(client, data=None, referer=None, path="/form"):
    headers = {"Referer": referer} if referer is not None else {}
    return client.post(path, data=data or {}, headers=headers)


def test_nested_form_reaches_process_without_request_or_response():
    page = FormPage()
    client = client_for(Web.make_process_page_form("p", page, aggregation_rule="by_underscore",
                                                   disable_serving=False))
    r = client.post("/form", data={"name": "n", "tag": ["a", "b"], f"card{SEP}x": "1"})
    assert r.status_code == 303
    assert page.calls == [{"name": "n", "tag": ["a", "b"], "card": {"__value": None, "x": "1"}}]


def test_empty_form_calls_process_without_arguments():
    page = FormPage()
    assert post(client_for(Web.make_process_page_form("p", page, disable_serving=False))).headers["location"] == (
        "/done")
    assert page.calls == [{}]


@pytest.mark.parametrize("answer, admin, disable, serving_url, referer, location", [
    # Serving enabled: only the admin prefix.
    ("/done", "/", False, None, "https://front/app", "/done"),
    ("/done", "/admin/", False, None, None, "/admin/done"),
    ("/done", "/admin/", False, "https://ignored", None, "/admin/done"),
    # Serving disabled: the serving address goes in front, unchanged.
    ("/done", "/", True, "https://front", None, "https://front/done"),
    ("/done", "/", True, "https://front/", None, "https://front//done"),
    ("/done", "/admin/", True, "", "https://front/", "/admin/done"),
    # No serving address: the origin of the sending page.
    ("/done", "/", True, None, "https://front", "https://front/done"),
    ("/done", "/", True, None, "https://front/", "https://front/done"),
    ("/done", "/admin/", True, None, "http://front:8080/app/page?x=1#top", "http://front:8080/admin/done"),
    ("/done", "/", True, None, "https://user:pw@front/app", "https://front/done"),
    ("/done", "/", True, None, "http://[::1]:3000/x", "http://[::1]:3000/done"),
    ("/done", "/", True, None, None, "/done"),
    ("/done", "/", True, None, "", "/done"),
    ("/done", "/", True, None, "/relative/page", "/done"),
    ("/done", "/", True, None, "http://front:port/x", "/done"),
    ("/done", "/", True, None, "http://[::1/x", "/done"),
    # Targets without a leading "/" are used exactly as returned.
    ("https://elsewhere/x", "/admin/", True, "https://front", "https://front/", "https://elsewhere/x"),
    ("done", "/admin/", True, None, "https://front/", "done"),
    ("", "/admin/", True, None, "https://front/", ""),
    ("/", "/admin/", False, None, None, "/admin/"),
], ids=lambda v: repr(v))
def test_redirect_rules(answer, admin, disable, serving_url, referer, location):
    endpoint = Web.make_process_page_form("p", FormPage(answer), admin_subdomain=admin, disable_serving=disable,
                                          serving_url=serving_url)
    r = post(client_for(endpoint), {"a": "1"}, referer=referer)
    assert r.status_code == 303
    assert r.headers["location"] == location


def test_factory_default_disables_serving():
    endpoint = Web.make_process_page_form("p", FormPage())
    assert post(client_for(endpoint), referer="https://front/app/").headers["location"] == "https://front/done"


@pytest.mark.parametrize("response", [
    JSONResponse({"ok": 1}, status_code=201),
    RedirectResponse("/elsewhere", status_code=302),
], ids=["json", "redirect"])
def test_response_result_passes_unchanged(response):
    endpoint = Web.make_process_page_form("p", FormPage(response), admin_subdomain="/admin/",
                                          serving_url="https://front")
    r = post(client_for(endpoint))
    assert r.status_code == response.status_code
    assert r.content == response.body
    assert r.headers.get("location") == response.headers.get("location")


def test_class_limits_and_aggregate_are_read_at_every_request():
    class Custom(Web):
        FORM_PARSING_OPTIONS = {"max_fields": 1}

        @classmethod
        def aggregate(cls, data, aggregation_rule=None):
            return {"rule": aggregation_rule, **data}

    page = FormPage()
    client = client_for(Custom.make_process_page_form("p", page, aggregation_rule="mine", disable_serving=False))
    assert post(client, {"a": "1"}).status_code == 303
    assert page.calls == [{"rule": "mine", "a": "1"}]
    assert post(client, {"a": "1", "b": "2"}).status_code == 400
    Custom.FORM_PARSING_OPTIONS = None
    with pytest.raises(TypeError, match="must be a mapping, not NoneType"):
        post(client, {"a": "1"})


def test_process_failure_is_logged_by_canonical_path_and_reraised(caplog):
    page = FormPage()
    page.error = ValueError("bad form")
    endpoint = Web.make_process_page_form("demo/form", page, error_logger=logging.getLogger(LOGGER))
    assert endpoint.__name__ == "process_page_form__demo_form"
    client = client_for(endpoint, "/form", "/alias")
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(ValueError) as ei:
            post(client, {"a": "1"}, path="/alias")
    assert ei.value is page.error
    [record] = ours(caplog)
    assert (record.msg, record.args) == ("Form process error: path=%s page=%s handler=%s",
                                         ("demo/form", "FormPage", "process"))
    assert record.exc_info[1] is page.error and "raise self.error" in caplog.text
    r = post(client_for(endpoint, raise_errors=False), {"a": "1"})
    assert r.status_code == 500 and "location" not in r.headers


def test_http_exception_of_process_keeps_its_status(caplog):
    page = FormPage()
    page.error = HTTPException(status_code=403, detail="closed")
    endpoint = Web.make_process_page_form("p", page, error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        r = post(client_for(endpoint))
    assert (r.status_code, r.json()) == (403, {"detail": "closed"})
    assert len(ours(caplog)) == 1


@pytest.mark.parametrize("logger, enabled", [(None, True), (logging.getLogger(LOGGER), False)],
                         ids=["no_logger", "logging_off"])
def test_process_failure_without_logging(caplog, logger, enabled):
    page = FormPage()
    page.error = ValueError("quiet")
    endpoint = Web.make_process_page_form("p", page, error_logger=logger, log_handler_errors=enabled)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(ValueError) as ei:
            post(client_for(endpoint))
    assert ei.value is page.error and ours(caplog) == []


class NoProcess:
    pass


class NamelessProcess:
    def __init__(self):
        self.process = type("Nameless", (), {"__call__": lambda self, **kw: 1 / 0})()


@pytest.mark.parametrize("page, error", [(NoProcess(), AttributeError), (NamelessProcess(), ZeroDivisionError)],
                         ids=["missing", "nameless"])
def test_process_without_a_name_is_logged_as_process(caplog, page, error):
    endpoint = Web.make_process_page_form("p", page, error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(error):
            post(client_for(endpoint))
    assert [r.args for r in ours(caplog)] == [("p", type(page).__name__, "process")]


def test_process_named_by_its_method_name(caplog):
    class Renamed(AsyncPage):
        async def handle_submit(self, **kwargs):
            raise ValueError()

    page = Renamed()
    page.process = page.handle_submit
    endpoint = Web.make_process_page_form("p", page, error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(ValueError):
            post(client_for(endpoint))
    assert [r.args for r in ours(caplog)] == [("p", "Renamed", "handle_submit")]
