"""The API route table that add_endpoints registers: order, paths, methods, names."""
from dataclasses import dataclass

import pytest
from fastapi import FastAPI
from fastapi.routing import APIRoute
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class Note(Card):
    text: str = ""
    name: str = "note"


class Plain(AsyncPage):
    pass


class Compiled(AsyncPage):
    is_compiled = True


class CompiledTyped(AsyncPage):
    is_compiled = True
    is_typed = True


class WithAjax(AsyncPage):
    ajax_post = {"save": "save", "both": "both"}
    ajax_get = {"load": "load", "both": "both"}

    async def save(self, x: str = ""):
        return {"saved": x}

    async def load(self, x: str = ""):
        return {"loaded": x}

    async def both(self, x: str = ""):
        return {"both": x}


class TypedAjax(WithAjax):
    is_typed = True
    ajax_post = {"save": "save"}
    ajax_get = {"load": "load"}


def make_web(pages, **settings):
    return Web(pages, disable_serving=True, allow_ajax_duplicates=True, **settings)


def api_routes(web):
    app = FastAPI()
    before = len(app.routes)
    assert web.add_endpoints(app) is app
    return app, app.routes[before:]


def table(routes):
    return [(sorted(r.methods)[0], r.path, r.name) for r in routes]


SUPPORT = ("GET", "/api/support/{name}", "check_support")

CASES = {
    "page with alias": (
        lambda: {"home": Plain(), "start": "home"}, {},
        [SUPPORT,
         ("GET", "/api/content/home", "send_content__home"),
         ("GET", "/api/content/start", "send_content__home"),
         ("POST", "/api/process/home", "process_page_form__home"),
         ("POST", "/api/process/start", "process_page_form__home")]),
    "admin prefix": (
        lambda: {"home": Plain()}, {"admin_subdomain": "/admin/"},
        [SUPPORT,
         ("GET", "/admin/api/content/admin/home", "send_content__home"),
         ("POST", "/admin/api/process/admin/home", "process_page_form__home")]),
    "empty page path": (
        lambda: {"": Plain()}, {},
        [SUPPORT, ("GET", "/api/content/", "send_content__"), ("POST", "/api/process/", "process_page_form__")]),
    "nested page path": (
        lambda: {"shop/cart": Plain()}, {},
        [SUPPORT, ("GET", "/api/content/shop/cart", "send_content__shop_cart"),
         ("POST", "/api/process/shop/cart", "process_page_form__shop_cart")]),
    "leading slash kept": (
        lambda: {"/home": Plain()}, {},
        [SUPPORT, ("GET", "/api/content//home", "send_content___home"),
         ("POST", "/api/process//home", "process_page_form___home")]),
    "compiled pages": (
        lambda: {"c": Compiled(), "ct": CompiledTyped()}, {},
        [SUPPORT,
         ("GET", "/api/compiled/events/c", "send_compiled_events__c"),
         ("GET", "/api/compiled/events/ct", "send_compiled_events_typed__ct"),
         ("POST", "/api/process/c", "process_page_form__c"),
         ("POST", "/api/process/ct", "process_page_form__ct")]),
    "ajax under keys only": (
        lambda: {"w": WithAjax(), "w2": "w", "p": Plain()}, {"admin_subdomain": "/a/"},
        [SUPPORT,
         ("GET", "/a/api/content/a/w", "send_content__w"),
         ("GET", "/a/api/content/a/w2", "send_content__w"),
         ("GET", "/a/api/content/a/p", "send_content__p"),
         ("POST", "/a/api/ajax_content/a/save", "send_ajax_post_content__save"),
         ("POST", "/a/api/ajax_content/a/both", "send_ajax_post_content__both"),
         ("GET", "/a/api/ajax_content/a/load", "send_ajax_get_content__load"),
         ("GET", "/a/api/ajax_content/a/both", "send_ajax_get_content__both"),
         ("POST", "/a/api/process/a/w", "process_page_form__w"),
         ("POST", "/a/api/process/a/w2", "process_page_form__w"),
         ("POST", "/a/api/process/a/p", "process_page_form__p")]),
    "typed page": (
        lambda: {"t": TypedAjax(Note())}, {},
        [SUPPORT,
         ("GET", "/api/content/t", "send_content_typed__t"),
         ("POST", "/api/ajax_content/save", "send_ajax_post_content_typed__save"),
         ("GET", "/api/ajax_content/load", "send_ajax_get_content_typed__load"),
         ("POST", "/api/process/t", "process_page_form__t")]),
    "no pages": (lambda: {}, {}, [SUPPORT]),
    "centrifugo token route first": (
        lambda: {"home": Plain()}, {"use_centrifuge_support": True},
        [("GET", "/api/centrifuge/gen_token", "get_centrifuge_token"), SUPPORT,
         ("GET", "/api/content/home", "send_content__home"),
         ("POST", "/api/process/home", "process_page_form__home")]),
}


@pytest.mark.parametrize("pages, settings, expected", CASES.values(), ids=CASES.keys())
def test_route_table(pages, settings, expected):
    _, routes = api_routes(make_web(pages(), **settings))
    assert all(isinstance(r, APIRoute) for r in routes)
    assert table(routes) == expected


def test_one_endpoint_per_page_and_kind():
    _, routes = api_routes(make_web({"home": WithAjax(), "start": "home", "go": "home"}))
    by_path = {(sorted(r.methods)[0], r.path): r.endpoint for r in routes}
    content = {by_path["GET", p] for p in ("/api/content/home", "/api/content/start", "/api/content/go")}
    forms = {by_path["POST", p] for p in ("/api/process/home", "/api/process/start", "/api/process/go")}
    assert len(content) == 1 and len(forms) == 1
    support = next(r for r in routes if r.name == "check_support")
    assert support.response_model is bool


def test_factories_get_the_settings_in_order():
    calls = []

    def recorder(name):
        def factory(cls, *args, **kwargs):
            calls.append((name, args, list(kwargs.items())))
            return getattr(super(RecordingWeb, cls), name)(*args, **kwargs)
        return classmethod(factory)

    names = ["make_send_content", "make_send_compiled_events", "make_send_ajax_post_content",
             "make_send_ajax_get_content", "make_process_page_form"]
    RecordingWeb = type("RecordingWeb", (Web,), {n: recorder(n) for n in names})
    page, compiled = WithAjax(), Compiled()
    logger = __import__("logging").getLogger("routes-test")
    web = RecordingWeb({"w": page, "c": compiled, "alias": "w"}, disable_serving=True, cookie_keys=["uid"],
                       cookie_options={"secure": True}, aggregation_rule=None, error_logger=logger,
                       log_handler_errors=False, serving_url="http://127.0.0.1:1")
    api_routes(web)
    common = [("aggregation_rule", None), ("error_logger", logger), ("log_handler_errors", False)]
    assert calls[0] == ("make_send_content", ("w", page, web.cookie_keys),
                        [("aggregation_rule", None), ("cookie_options", web.cookie_options),
                         ("error_logger", logger), ("log_handler_errors", False)])
    assert calls[1] == ("make_send_compiled_events", ("c", compiled, web.cookie_keys), common)
    assert calls[0][1][2] is web.cookie_keys and calls[0][2][1][1] is web.cookie_options
    assert [c[0] for c in calls[2:6]] == ["make_send_ajax_post_content"] * 2 + ["make_send_ajax_get_content"] * 2
    assert calls[2] == ("make_send_ajax_post_content", ("save",),
                        [("page", page), ("handler", page.ajax_post["save"])] + common)
    assert calls[6] == ("make_process_page_form", ("w", page),
                        [("aggregation_rule", None), ("admin_subdomain", "/"), ("disable_serving", True),
                         ("serving_url", "http://127.0.0.1:1"), ("error_logger", logger),
                         ("log_handler_errors", False)])
    assert calls[7][:2] == ("make_process_page_form", ("c", compiled))
    assert len(calls) == 8


@pytest.mark.parametrize(
    "name, socketio, centrifuge, answer",
    [("socketio", True, False, True), ("SocketIO", True, False, True), ("SOCKETIO", False, False, False),
     ("centrifuge", False, True, True), ("Centrifuge", True, False, False), ("mitt", True, True, False),
     ("socket.io", True, False, False), (" socketio", True, False, False)],
)
def test_support_query(name, socketio, centrifuge, answer):
    web = make_web({})
    app, _ = api_routes(web)
    # The flags are read when the request is answered, not when the route is made.
    web.use_socketio_support, web.use_centrifuge_support = socketio, centrifuge
    resp = TestClient(app).get(f"/api/support/{name}")
    assert resp.status_code == 200
    assert resp.text == ("true" if answer else "false")


def test_registered_endpoints_answer():
    app, _ = api_routes(make_web({"w": WithAjax(), "start": "w"}))
    client = TestClient(app)
    assert client.get("/api/content/start").status_code == 200
    assert client.get("/api/ajax_content/load", params={"x": "1"}).json() == {"loaded": "1"}
    assert client.post("/api/ajax_content/save", data={"x": "2"}).json() == {"saved": "2"}
    assert client.post("/api/ajax_content/both", data={"x": "3"}).json() == {"both": "3"}
    assert client.get("/api/ajax_content/both", params={"x": "4"}).json() == {"both": "4"}


def test_first_failure_stops_registration():
    class Broken:
        fields = None
        ajax_post = {}
        ajax_get = {}

        def get_io_cards(self):
            return []

    web = make_web({"home": Plain(), "broken": Broken(), "later": Plain()})
    app = FastAPI()
    before = len(app.routes)
    with pytest.raises(AttributeError):
        web.add_endpoints(app)
    assert table(app.routes[before:]) == [SUPPORT, ("GET", "/api/content/home", "send_content__home")]
