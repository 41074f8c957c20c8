"""The assembled application over HTTP: CORS, API routes, the served front end."""
import pytest
from fastapi import FastAPI
from fastapi.routing import APIRoute
from fastapi.testclient import TestClient
from starlette.routing import Mount

from zindora.async_page import AsyncPage
from zindora.velmoor import Web


class Home(AsyncPage):
    async def get_content(self, **data):
        return {"page": "home"}

    async def process(self, **data):
        return "/done"


@pytest.fixture
def front_end(tmp_path):
    """A front-end folder: index.html, one sub-folder, one plain file."""
    (tmp_path / "index.html").write_text("<html>front end at {{ request.url.path }}</html>")
    (tmp_path / "css").mkdir()
    (tmp_path / "css" / "site.css").write_text("body {}")
    (tmp_path / "favicon.ico").write_bytes(b"\0icon")
    return tmp_path


def serving_web(static_path, **settings):
    web = Web({"home": Home()}, disable_serving=True, **settings)
    web.disable_serving = False
    web.static_path = str(static_path)
    return web


def test_shipped_front_end_is_served():
    web = Web({"home": Home()})
    client = TestClient(web.get_app())
    for path in ["/", "/home", "/deep/page/1", "/api/unknown"]:
        resp = client.get(path)
        assert resp.status_code == 200, path
        assert resp.headers["content-type"].startswith("text/html")
        assert "<html" in resp.text.lower()
    assert client.get("/api/content/home").json() == {"page": "home"}
    assert client.get("/api/support/socketio").json() is False


@pytest.mark.parametrize("prefix", ["/", "/admin/"])
def test_front_end_under_the_admin_prefix(front_end, prefix):
    app = serving_web(front_end, admin_subdomain=prefix).get_app()
    mounts = [r for r in app.routes if isinstance(r, Mount)]
    assert [(m.path, m.name) for m in mounts] == [(prefix + "css", "Static for css")]
    catch_all = app.routes[-1]
    assert isinstance(catch_all, APIRoute)
    assert (catch_all.path, catch_all.methods, catch_all.name) == (prefix + "{full_path:path}", {"GET"}, "serve_react_app")
    # API routes first, then the mounts, then the catch-all.
    names = [r.name for r in app.routes]
    assert names.index("process_page_form__home") < names.index("Static for css") < names.index("serve_react_app")

    client = TestClient(app)
    assert client.get(prefix + "css/site.css").text == "body {}"
    for path in [prefix, prefix + "anything", prefix + "favicon.ico", prefix + "api/nothing"]:
        resp = client.get(path)
        assert resp.status_code == 200
        assert resp.text == f"<html>front end at {path}</html>"
    assert client.get(prefix + f"api/content/{prefix[1:]}home").json() == {"page": "home"}
    if prefix != "/":
        assert client.get("/elsewhere").status_code == 404


def test_disabled_serving_has_no_front_end(front_end):
    web = serving_web(front_end)
    web.disable_serving = True
    app = web.get_app()
    assert not any(isinstance(r, Mount) for r in app.routes)
    assert app.routes[-1].name == "process_page_form__home"
    client = TestClient(app)
    assert client.get("/anything").status_code == 404
    assert client.get("/css/site.css").status_code == 404


def test_missing_front_end_folder_fails_assembly(tmp_path):
    with pytest.raises(FileNotFoundError):
        serving_web(tmp_path / "missing").get_app()


def test_front_end_without_index_answers_server_error(front_end):
    (front_end / "index.html").unlink()
    client = TestClient(serving_web(front_end).get_app(), raise_server_exceptions=False)
    assert client.get("/anything").status_code == 500
    assert client.get("/css/site.css").status_code == 200


def test_form_submission_redirects(front_end):
    client = TestClient(serving_web(front_end).get_app(), follow_redirects=False)
    resp = client.post("/api/process/home", data={"a": "1"}, headers={"Referer": "http://127.0.0.1:8008/"})
    assert resp.status_code == 303
    assert resp.headers["location"].endswith("/done")


@pytest.mark.parametrize(
    "settings, origin, allowed",
    [
        ({"enable_cors": True, "cors_origins": ["http://a.test"]}, "http://a.test", True),
        ({"enable_cors": True, "cors_origins": ["http://a.test"]}, "http://b.test", False),
        ({"enable_cors": True}, "http://a.test", False),
        ({"cors_origins": ["http://a.test"]}, "http://a.test", False),
    ],
)
def test_cors(settings, origin, allowed):
    web = Web({"home": Home()}, disable_serving=True, **settings)
    app = web.get_app()
    assert len(app.user_middleware) == (1 if web.enable_cors else 0)
    client = TestClient(app)
    resp = client.get("/api/content/home", headers={"Origin": origin})
    assert resp.status_code == 200
    assert resp.headers.get("access-control-allow-origin") == (origin if allowed else None)
    if allowed:
        assert resp.headers["access-control-allow-credentials"] == "true"
        assert resp.headers["access-control-expose-headers"] == "Set-Cookie"
        preflight = client.options("/api/ajax_content/x", headers={
            "Origin": origin, "Access-Control-Request-Method": "PUT", "Access-Control-Request-Headers": "X-Any"})
        assert preflight.status_code == 200
        assert "PUT" in preflight.headers["access-control-allow-methods"]


def test_given_or_new_application():
    web = Web({"home": Home()}, disable_serving=True)
    ready = FastAPI(title="mine")
    assert web.get_app(app=ready, title="ignored") is ready and ready.title == "mine"
    made = web.get_app(app=None, title="Demo")
    assert isinstance(made, FastAPI) and made is not ready and made.title == "Demo"
    # Settings reach FastAPI as given, and an unknown one meets FastAPI's own
    # answer: refused, or kept in `extra` by releases that take any keyword.
    try:
        FastAPI(no_such_setting=1)
    except TypeError:
        with pytest.raises(TypeError):
            web.get_app(no_such_setting=1)
    else:
        assert web.get_app(no_such_setting=1).extra == {"no_such_setting": 1}
    # Each assembly registers the routes again.
    web.get_app(app=ready)
    assert [r.path for r in ready.routes].count("/api/content/home") == 2
