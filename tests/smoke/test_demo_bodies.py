"""What the demo's POST endpoints take as a body, on the demo itself: form
fields of at most 1 MiB, and forms only; a POST without a body still runs
with the defaults. A refused body changes nothing and sends no event."""
import asyncio

import pytest
import requests
import socketio

from serving_helpers import demo_server

AJAX = "/api/ajax_content/"
# endpoint -> the form field it reads (close_details reads none: any field)
POSTS = {
    AJAX + "increment": "by",
    AJAX + "toast": "message",
    AJAX + "shake": "seconds",
    AJAX + "news": "html",
    AJAX + "open_details": "key",
    AJAX + "close_details": "note",
    AJAX + "redraw": "hue",
    "/api/process/guestbook": "message",
}
MiB = 1024 * 1024


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base


def state(base):
    """What the endpoints store: the pages they change."""
    return {page: requests.get(f"{base}/api/content/{page}", timeout=10).json()
            for page in ("counter", "boxes", "guestbook")}


class Heard:
    """Every Socket.IO event the demo sends while the block runs."""

    def __init__(self, base):
        self.base = base
        self.events = []
        self.client = socketio.AsyncClient(reconnection=False)
        self.client.on("*", self.heard)

    def heard(self, event, data):
        if event != "qexinit":  # the greeting of each client as it connects
            self.events.append(event)

    async def __aenter__(self):
        await self.client.connect(self.base, transports=["websocket"], wait_timeout=10)
        return self

    async def __aexit__(self, *exc):
        # A call that does send, after the others: once its event is here,
        # any event of the calls before it would be here too.
        answer = await asyncio.to_thread(requests.post, self.base + AJAX + "increment", data={"by": "0"}, timeout=10)
        assert answer.status_code == 200
        for _ in range(250):
            if "qexupdate_counter" in self.events:
                break
            await asyncio.sleep(0.02)
        await self.client.disconnect()


def post_each(base, request_args):
    """{endpoint: (status, detail)} of one POST to every endpoint, with
    `request_args(field)` as the arguments of the request."""
    answers = {}
    for path, field in POSTS.items():
        answer = requests.post(base + path, allow_redirects=False, timeout=30, **request_args(field))
        is_json = answer.headers.get("content-type", "").startswith("application/json")
        answers[path] = (answer.status_code, answer.json().get("detail") if is_json else None)
    return answers


@pytest.mark.parametrize("encoding", ["urlencoded", "multipart"])
async def test_every_post_endpoint_refuses_a_field_over_1_mib_with_400(demo, encoding):
    def field_of(size):
        if encoding == "urlencoded":
            return lambda name: {"data": {name: "9" * size}}
        return lambda name: {"files": {name: (None, "9" * size)}}  # a plain multipart part, not a file

    before = state(demo)
    async with Heard(demo) as heard:
        over = await asyncio.to_thread(post_each, demo, field_of(2 * MiB))
        under = await asyncio.to_thread(post_each, demo, field_of(MiB - 1024))
    assert {path: status for path, (status, _) in over.items()} == {path: 400 for path in POSTS}
    assert all("exceeded maximum size" in detail for _, detail in over.values())
    # Just under the limit each field is read and judged as before: too long,
    # not a number or not a key (close_details takes no field and ignores it).
    assert {path: status for path, (status, _) in under.items()} == {
        path: 200 if path.endswith("close_details") else 422 for path in POSTS}
    assert state(demo) == before
    assert heard.events == ["qexcloseModal_details", "qexupdate_counter"]


BODIES = {
    "json": {"data": b'{"by": -5, "html": "<p>from JSON</p>", "message": "json"}',
             "headers": {"Content-Type": "application/json"}},
    "broken json": {"data": b'{"by": ', "headers": {"Content-Type": "application/json"}},
    "plain text": {"data": b"by=3&html=text&message=text", "headers": {"Content-Type": "text/plain"}},
    "no content type": {"data": b"by=3&html=none&message=none"},  # bytes: requests names no type
}


@pytest.mark.parametrize("body", list(BODIES))
async def test_a_body_that_is_not_a_form_is_refused_and_nothing_happens(demo, body):
    before = state(demo)
    async with Heard(demo) as heard:
        answers = await asyncio.to_thread(post_each, demo, lambda field: BODIES[body])
    assert {path: status for path, (status, _) in answers.items()} == {path: 415 for path in POSTS}
    assert {detail for _, detail in answers.values()} == {
        "the body must be a form: application/x-www-form-urlencoded or multipart/form-data"}
    assert state(demo) == before
    assert heard.events == ["qexupdate_counter"]
    # A POST without a body, as `curl -X POST .../increment` sends, still runs
    # with the defaults, whatever content type it names.
    start = state(demo)["counter"]["content"][1]["data"]["value"]
    for n, headers in enumerate([{}, {"Content-Type": "application/json"}], start=1):
        answer = requests.post(demo + AJAX + "increment", headers=headers, timeout=10)
        assert answer.status_code == 200 and answer.json() == {"value": start + n}
