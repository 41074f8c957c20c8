"""Plain AJAX GET and POST endpoints over HTTP: query parameters or form
fields nested by the aggregation rule, the guarded handler call and its
failure record, and the class the factory was called on."""
import logging

import pytest
from fastapi import FastAPI
from starlette.datastructures import UploadFile
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

LOGGER = "zindora.tests.plain_ajax"
SEP = Web.QEXBREAK


def ours(caplog):
    return [r for r in caplog.records if r.name == LOGGER]


class AjaxPage(AsyncPage):
    def __init__(self):
        super().__init__()
        self.calls = []
        self.error = None

    async def find(self, **kwargs):
        self.calls.append(kwargs)
        if self.error is not None:
            raise self.error
        return {k: (v.filename if isinstance(v, UploadFile) else v) for k, v in kwargs.items()}


@pytest.fixture
def page():
    return AjaxPage()


def client_for(endpoint, method, raise_errors=True):
    app = FastAPI()
    app.add_api_route("/ajax", endpoint, methods=[method])
    return TestClient(app, raise_server_exceptions=raise_errors)


def call(kind, client, fields=None, files=None, cookies=None):
    if kind == "GET":
        if cookies:
            client.cookies.update(cookies)
        return client.get("/ajax", params=fields or {})
    if cookies:
        client.cookies.update(cookies)
    return client.post("/ajax", data=fields or {}, files=files)


KINDS = [
    pytest.param("GET", Web.make_send_ajax_get_content, "Ajax GET handler error: path=%s page=%s handler=%s",
                 id="get"),
    pytest.param("POST", Web.make_send_ajax_post_content, "Ajax POST handler error: path=%s page=%s handler=%s",
                 id="post"),
]


@pytest.mark.parametrize("kind, make, fmt", KINDS)
@pytest.mark.parametrize("rule, fields, expected", [
    ("by_underscore", {}, {}),
    ("by_underscore", {"q": "a"}, {"q": "a"}),
    ("by_underscore", {f"p{SEP}x": "1", "p": "0", f"p{SEP}y{SEP}z": "2"},
     {"p": {"__value": "0", "x": "1", f"y{SEP}z": "2"}}),
    ("by_underscore", {f"p{SEP}x": "1"}, {"p": {"__value": None, "x": "1"}}),
    (None, {f"p{SEP}x": "1", "p": "0"}, {f"p{SEP}x": "1", "p": "0"}),
], ids=["empty", "flat", "nested", "nested_without_parent", "rule_none"])
def test_fields_reach_the_handler_nested_by_the_rule(page, kind, make, fmt, rule, fields, expected):
    endpoint = make("user/find", page, page.find, aggregation_rule=rule)
    r = call(kind, client_for(endpoint, kind), fields)
    assert r.status_code == 200
    assert page.calls == [expected]
    assert r.json() == expected


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_cookies_are_neither_passed_nor_written(page, kind, make, fmt):
    endpoint = make("k", page, page.find)
    r = call(kind, client_for(endpoint, kind), {"a": "1"}, cookies={"theme": "dark"})
    assert page.calls == [{"a": "1"}]
    assert r.headers.get_list("set-cookie") == []


def test_get_repeated_query_key_gives_its_last_value(page):
    client = client_for(Web.make_send_ajax_get_content("k", page, page.find), "GET")
    assert client.get("/ajax?q=a&q=b").json() == {"q": "b"}


def test_post_repeated_field_gives_the_list_and_uploads_arrive_as_files(page):
    client = client_for(Web.make_send_ajax_post_content("k", page, page.find), "POST")
    r = client.post("/ajax", data={"tag": ["x", "y"], "one": "1"},
                    files=[("doc", ("a.txt", b"hello", "text/plain"))])
    assert r.json() == {"tag": ["x", "y"], "one": "1", "doc": "a.txt"}


def test_post_reads_the_form_within_the_class_limits(page):
    # Beyond the web framework's own default of 1000 fields.
    client = client_for(Web.make_send_ajax_post_content("k", page, page.find), "POST")
    fields = {f"f{i}": str(i) for i in range(1500)}
    assert client.post("/ajax", data=fields).status_code == 200
    assert len(page.calls[0]) == 1500


def test_subclass_limits_and_aggregate_are_read_at_every_request(page, caplog):
    class Strict(Web):
        FORM_PARSING_OPTIONS = {"max_fields": 2}

        @classmethod
        def aggregate(cls, data, aggregation_rule=None):
            return {"via": cls.__name__, **data}

    post = client_for(Strict.make_send_ajax_post_content("k", page, page.find, error_logger=logging.getLogger(LOGGER)),
                      "POST")
    get = client_for(Strict.make_send_ajax_get_content("k", page, page.find), "GET")
    assert post.post("/ajax", data={"a": "1"}).json() == {"via": "Strict", "a": "1"}
    assert get.get("/ajax?a=1").json() == {"via": "Strict", "a": "1"}
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        r = post.post("/ajax", data={"a": "1", "b": "2", "c": "3"})
    assert (r.status_code, r.json()) == (400, {"detail": "Too many fields. Maximum number of fields is 2."})
    assert ours(caplog) == []
    Strict.FORM_PARSING_OPTIONS = {"max_fields": 5}
    assert post.post("/ajax", data={"a": "1", "b": "2", "c": "3"}).status_code == 200


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_unknown_rule_fails_every_request_unlogged(page, caplog, kind, make, fmt):
    endpoint = make("k", page, page.find, aggregation_rule="by_dot", error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(NotImplementedError):
            call(kind, client_for(endpoint, kind), {"a": "1"})
    assert ours(caplog) == [] and page.calls == []


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_aggregate_result_must_be_a_dict(page, caplog, kind, make, fmt):
    class ListWeb(Web):
        @classmethod
        def aggregate(cls, data, aggregation_rule=None):
            return list(data)

    class NoneWeb(Web):
        @classmethod
        def aggregate(cls, data, aggregation_rule=None):
            return None

    logger = logging.getLogger(LOGGER)
    endpoint = getattr(ListWeb, make.__name__)("k", page, page.find, error_logger=logger)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(TypeError, match="^Expected dict, got list$"):
            call(kind, client_for(endpoint, kind), {"a": "1"})
    assert ours(caplog) == []
    # None only fails when unpacked into keywords: inside the guard.
    endpoint = getattr(NoneWeb, make.__name__)("k", page, page.find, error_logger=logger)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(TypeError, match="must be a mapping, not NoneType"):
            call(kind, client_for(endpoint, kind), {"a": "1"})
    assert len(ours(caplog)) == 1 and page.calls == []


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_handler_failure_is_logged_then_reraised_unchanged(page, caplog, kind, make, fmt):
    page.error = KeyError("missing")
    endpoint = make("user/find", page, page.find, error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(KeyError) as ei:
            call(kind, client_for(endpoint, kind), {"a": "1"})
    assert ei.value is page.error
    [record] = ours(caplog)
    assert (record.msg, record.args) == (fmt, ("user/find", "AjaxPage", "find"))
    assert record.exc_info[1] is page.error and "raise self.error" in caplog.text
    assert call(kind, client_for(endpoint, kind, raise_errors=False), {"a": "1"}).status_code == 500


@pytest.mark.parametrize("kind, make, fmt", KINDS)
@pytest.mark.parametrize("logger, enabled", [(None, True), (logging.getLogger(LOGGER), False)],
                         ids=["no_logger", "logging_off"])
def test_handler_failure_without_logging(page, caplog, kind, make, fmt, logger, enabled):
    page.error = KeyError("missing")
    endpoint = make("k", page, page.find, error_logger=logger, log_handler_errors=enabled)
    with caplog.at_level(logging.DEBUG, logger=LOGGER):
        with pytest.raises(KeyError) as ei:
            call(kind, client_for(endpoint, kind))
    assert ei.value is page.error and ours(caplog) == []


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_handler_without_name_is_logged_by_its_repr(page, caplog, kind, make, fmt):
    class Handler:
        async def __call__(self, **kwargs):
            raise ValueError("nameless")

        def __repr__(self):
            return "<nameless handler>"

    endpoint = make("k", page, Handler(), error_logger=logging.getLogger(LOGGER))
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(ValueError):
            call(kind, client_for(endpoint, kind))
    assert [r.args for r in ours(caplog)] == [("k", "AjaxPage", "<nameless handler>")]


@pytest.mark.parametrize("kind, make, fmt", KINDS)
def test_undeclared_field_fails_inside_the_guard(page, caplog, kind, make, fmt):
    async def strict(q):
        return q

    endpoint = make("k", page, strict, error_logger=logging.getLogger(LOGGER))
    client = client_for(endpoint, kind)
    assert call(kind, client, {"q": "1"}).json() == "1"
    with caplog.at_level(logging.ERROR, logger=LOGGER):
        with pytest.raises(TypeError):
            call(kind, client, {"q": "1", "other": "2"})
    assert [r.args for r in ours(caplog)] == [("k", "AjaxPage", "strict")]
