"""What the demo logs: no Socket.IO packet log unless asked for, and input that
was only wrong in one line, while a real failure keeps its traceback."""
import asyncio
import logging
from dataclasses import dataclass

import pytest
import requests
import socketio
from fastapi import HTTPException

from serving_helpers import demo_server, load_example, serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card


async def one_event(base):
    """Connects a Socket.IO client, has the demo send it an event, leaves."""
    client = socketio.AsyncClient(reconnection=False)
    heard = asyncio.Event()
    client.on("qexupdate_counter", lambda data: heard.set())
    await client.connect(base, transports=["websocket"], wait_timeout=10)
    try:
        answer = await asyncio.to_thread(requests.post, base + "/api/ajax_content/increment", data={"by": "2"},
                                         timeout=10)
        assert answer.status_code == 200
        await asyncio.wait_for(heard.wait(), 10)
    finally:
        await client.disconnect()


@pytest.mark.parametrize("options, logged", [((), False), (("--packet-log",), True)],
                         ids=["default", "packet-log"])
async def test_packet_log_is_off_unless_asked_for(options, logged):
    with demo_server(*options) as server:
        await one_event(server.base)
    assert ("Sending packet MESSAGE data 2[\"qexupdate_counter\"" in server.err) is logged, server.err
    assert ("Received packet" in server.err) is logged
    assert "Registered IO events:" in server.err  # the demo's own start-up report still shows


def test_guestbook_input_that_was_only_wrong_is_logged_in_one_line():
    with demo_server() as server:
        for form in ({"author": "Ada", "message": " "}, [("message", "a"), ("message", "b")]):
            answer = requests.post(server.base + "/api/process/guestbook", data=form, timeout=10)
            assert answer.status_code == 422
    refusals = [line for line in server.err.splitlines() if line.startswith("Form process error")]
    assert refusals == [
        "Form process error: path=guestbook page=GuestbookPage handler=process: refused with 422 "
        "\"'message' must not be empty\"",
        "Form process error: path=guestbook page=GuestbookPage handler=process: refused with 422 "
        "\"'message' must be given once\"",
    ]
    assert "Traceback" not in server.err


@dataclass
class Note(Card):
    name: str = "note"


class FailingPage(AsyncPage):
    """A plain page whose form fails as it is told to."""

    def __init__(self):
        super().__init__(Note())

    async def process(self, how: str = ""):
        if how == "refuse":
            raise HTTPException(422, "x" * 1000)
        if how == "unavailable":
            raise HTTPException(503, "try later")
        raise RuntimeError("broken")


@pytest.fixture(scope="module")
def failing_demo_app():
    demo_web = load_example("demo_web")
    web = demo_web.DemoWeb({"": FailingPage()}, disable_serving=True, serving_url="")
    with serving_in_thread(web.get_app()) as base:
        yield base + "/api/process/"


@pytest.mark.parametrize("how, status, one_line", [
    ("refuse", 422, "Form process error: path= page=FailingPage handler=process: refused with 422 '"
                    + "x" * 199 + "..."),
    ("unavailable", 503, None),
    ("broken", 500, None),
])
def test_only_refusals_below_500_lose_their_traceback(failing_demo_app, caplog, how, status, one_line):
    with caplog.at_level(logging.ERROR, logger="zindora.demo"):
        answer = requests.post(failing_demo_app, data={"how": how}, timeout=10)
    assert answer.status_code == status
    [record] = [r for r in caplog.records if r.name == "zindora.demo"]
    if one_line:
        assert (record.getMessage(), record.exc_info) == (one_line, None)
    else:
        assert record.getMessage() == "Form process error: path= page=FailingPage handler=process"
        assert record.exc_info is not None
