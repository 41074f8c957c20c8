"""Cookie round trip through a real uvicorn server on 127.0.0.1."""
import socket
import threading
import time

import httpx
import pytest
import uvicorn
from fastapi import FastAPI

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture
def served():
    page = ThemePage()
    app = FastAPI()
    app.add_api_route("/api/content/demo", Web.make_send_content("demo", page, ["theme"],
                                                                 cookie_options={"samesite": None}), methods=["GET"])
    app.add_api_route("/api/process/demo", Web.make_process_page_form("demo", page, disable_serving=True),
                      methods=["POST"])
    port = free_port()
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning", lifespan="off"))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    deadline = time.monotonic() + 10
    while not server.started:
        assert time.monotonic() < deadline, "server did not start"
        time.sleep(0.02)
    try:
        yield page, f"http://127.0.0.1:{port}"
    finally:
        server.should_exit = True
        thread.join(10)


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
