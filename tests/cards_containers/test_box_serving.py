"""The demo's page of boxes served by a real uvicorn on 127.0.0.1: its JSON
content and the AJAX calls that build its events."""
import httpx
import pytest

from zindora.velmoor import Web

from box_models import ordered
from serving_helpers import load_example, serving_in_thread


def html(name, markup, socketio=False):
    return {"card": "HTMLEmbedCard", "data": {"name": name, "html": markup, "useSocketioSupport": socketio,
                                              "useCentrifugeSupport": False, "useMittSupport": False,
                                              "centrifugeChannel": None}}


def box(content, name, url, sx):
    return {"card": "BoxCard", "content": content, "data": {"name": name, "url": url, "sx": sx}}


def expected_content(news="<p>No news yet.</p>"):
    return {"card": "ShelfCard", "data": {"name": "boxes"}, "content": [
        box(html("intro", "<h2>Boxes</h2><p>Every card here sits in a box.</p>"), "intro_box", None,
            {"padding": 16}),
        box(html("framed", "<p>A framed box.</p>"), "frame", None, {"border": "1px solid #999", "padding": 8}),
        box(html("to_counter", "<p><b>Go to the counter</b></p>"), None, "/counter", {"cursor": "pointer"}),
        {"card": "MotionBoxCard",
         "content": box(html("shaky", "<p>I shake when asked to.</p>"), "shaky_box", None, None),
         "data": {"name": "motion", "sx": {"padding": 16, "background": "#fff3e0", "borderRadius": 8},
                  "useSocketioSupport": True, "useCentrifugeSupport": False, "centrifugeChannel": None}},
        box(html("news", news, socketio=True), "news_box", None, {"padding": 8}),
    ]}


@pytest.fixture(scope="module")
def site():
    page = load_example("pages_boxes").BoxesPage()
    web = Web({"boxes": page, "shelf": "boxes"}, disable_serving=True)
    with serving_in_thread(web.get_app()) as base:
        yield base


def test_content_and_events_over_http(site):
    with httpx.Client(base_url=site, timeout=10) as client:
        for path in ("/api/content/boxes", "/api/content/shelf"):
            resp = client.get(path)
            assert resp.status_code == 200 and resp.headers["content-type"] == "application/json"
            # The body keeps every document's key order.
            assert ordered(resp.json()) == ordered(expected_content())

        shaken = client.post("/api/ajax_content/shake", data={"seconds": "2.5"}).json()
        assert shaken == {"channel": "qexshake_motion",
                          "data": {"duration": 2500, "delay": -0.3, "times": 3, "amplitude": 2.0}}

        news = client.post("/api/ajax_content/news", data={"html": "<p>Rain.</p>"}).json()
        assert news == {"channel": "qexupdate_news", "data": {"value": "<p>Rain.</p>"}}
        assert client.get("/api/content/boxes").json() == expected_content("<p>Rain.</p>")
