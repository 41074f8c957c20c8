"""Cookie round trip through a real uvicorn server on 127.0.0.1."""
import httpx
import pytest
from fastapi import FastAPI

from serving_helpers import serving_in_thread
from zindora.async_page import AsyncPage
from zindora.velmoor import Web


class ThemePage(AsyncPage):
    def __init__(self):
        super().__init__()
        self.received = []

    async def get_content(self, request=None, response=None, **kwargs):
        self.received.append(kwargs)
        return {"theme": kwargs.get("theme")}

    async def process(self, **kwargs):
        self.received.append(kwargs)
        return "/done"


@pytest.fixture
def served():
    page = ThemePage()
    app = FastAPI()
    app.add_api_route("/api/content/demo", Web.make_send_content("demo", page, ["theme"],
                                                                 cookie_options={"samesite": None}), methods=["GET"])
    app.add_api_route("/api/process/demo", Web.make_process_page_form("demo", page, disable_serving=True),
                      methods=["POST"])
    with serving_in_thread(app, lifespan="off") as base:
        yield page, base


def test_cookie_round_trip_and_form_redirect(served):
    page, base = served
    with httpx.Client(base_url=base) as client:
        first = client.get("/api/content/demo", params={"theme": "dark"})
        assert first.json() == {"theme": "dark"}
        assert first.headers.get_list("set-cookie") == ["theme=dark; Path=/"]
        client.cookies.set("sid", "secret")
        # The browser sends the cookie back; the page receives it, and it is
        # written again.
        second = client.get("/api/content/demo")
        assert second.json() == {"theme": "dark"}
        assert second.headers.get_list("set-cookie") == ["theme=dark; Path=/"]
        assert page.received[1] == {"theme": "dark"}

        r = client.post("/api/process/demo", data={"a": "1"}, headers={"Referer": f"{base}/demo?x=1"},
                        follow_redirects=False)
        assert (r.status_code, r.headers["location"]) == (303, f"{base}/done")
        assert page.received[2] == {"a": "1"}
