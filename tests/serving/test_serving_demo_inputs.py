"""What the demo's endpoints take: every field typed and bounded, anything else
answered with 422 and a "detail", never with 500; under a mixed load on
keep-alive connections no request fails and no connection is dropped."""
import asyncio
import http.client
import json
import threading
import time
from urllib.parse import urlencode, urlsplit

import aiohttp
import httpx
import pytest
import socketio

from serving_helpers import demo_server

AJAX = "/api/ajax_content/"
FORM = "application/x-www-form-urlencoded"
NO_FILES = "the demo takes no files: no part of the form may have a filename"


# ---- requests -----------------------------------------------------------------------------------


def post(path, *pairs):
    return ("POST", path, urlencode(pairs).encode(), FORM)


def get(path, *pairs):
    return ("GET", path + ("?" + urlencode(pairs) if pairs else ""), b"", None)


def upload(path, field, **others):
    """A multipart POST whose `field` is a file, where the endpoint expects a
    value: the demo refuses every file part before the endpoint runs."""
    request = httpx.Request("POST", "http://127.0.0.1" + path, data=others,
                            files={field: ("note.txt", b"12", "text/plain")})
    return ("POST", path, request.read(), request.headers["content-type"])


class Connection(http.client.HTTPConnection):
    """One keep-alive connection to the demo; `opened` counts its connects, so a
    connection the server dropped (the client silently opens a new one) shows."""

    def __init__(self, port):
        super().__init__("127.0.0.1", port, timeout=60)
        self.opened = 0

    def connect(self):
        self.opened += 1
        super().connect()

    def send_request(self, method, path, body=b"", content_type=None):
        """(status, JSON body or None)."""
        headers = {"Content-Type": content_type} if content_type else {}
        self.request(method, path, body=body or None, headers=headers)
        response = self.getresponse()
        data = response.read()
        is_json = response.getheader("content-type", "").startswith("application/json")
        return response.status, json.loads(data) if is_json else None


# ---- the demo -----------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def demo():
    """The port of the demo these tests send to."""
    with demo_server() as server:
        yield urlsplit(server.base).port
    # uvicorn reports every exception that reached it (each a 500) with this line.
    assert "Exception in ASGI application" not in server.err


@pytest.fixture
def conn(demo):
    connection = Connection(demo)
    yield connection
    connection.close()


def content(conn, page):
    status, body = conn.send_request("GET", "/api/content/" + page)
    assert status == 200
    return body


# ---- invalid input: 422 -----------------------------------------------------------------------------

# (page whose content must stay as it was, request, detail): the detail is the
# text of the demo's own refusal, or (where, kind) of the framework's validation.
INVALID = {
    "hello": [
        ("", get(AJAX + "hello", ("name", "Ada"), ("name", "Bob")), "'name' must be given once"),
        ("", get(AJAX + "hello", ("name", "x" * 81)), (["query", "name"], "string_too_long")),
    ],
    "increment": [
        ("counter", post(AJAX + "increment", ("by", "abc")), (["body", "by"], "int_parsing")),
        ("counter", post(AJAX + "increment", ("by", "2.5")), (["body", "by"], "int_parsing")),
        ("counter", post(AJAX + "increment", ("by", "nan")), (["body", "by"], "int_parsing")),
        ("counter", post(AJAX + "increment", ("by", "1001")), (["body", "by"], "less_than_equal")),
        ("counter", post(AJAX + "increment", ("by", "-1001")), (["body", "by"], "greater_than_equal")),
        ("counter", post(AJAX + "increment", ("by", "9" * 5000)), (["body", "by"], "int_parsing_size")),
        ("counter", upload(AJAX + "increment", "by"), NO_FILES),
        ("counter", post(AJAX + "increment", ("by", "1"), ("by", "2")), "'by' must be given once"),
    ],
    "guestbook": [
        ("guestbook", post("/api/process/guestbook", ("author", "Ada")), "'message' must not be empty"),
        ("guestbook", post("/api/process/guestbook", ("author", "Ada"), ("message", "")),
         "'message' must not be empty"),
        ("guestbook", post("/api/process/guestbook", ("author", "Ada"), ("message", " \t\n ")),
         "'message' must not be empty"),
        ("guestbook", upload("/api/process/guestbook", "author", message="hi"), NO_FILES),
        ("guestbook", upload("/api/process/guestbook", "message", author="Ada"), NO_FILES),
        ("guestbook", post("/api/process/guestbook", ("message", "hi"), ("foo", "1"), ("foo", "2")),
         "'foo' must be given once"),
    ],
    "toast": [
        ("tables", post(AJAX + "toast", ("message", "x" * 201)), (["body", "message"], "string_too_long")),
        ("tables", upload(AJAX + "toast", "message"), NO_FILES),
        ("tables", post(AJAX + "toast", ("message", "a"), ("message", "b")), "'message' must be given once"),
    ],
    "shake": [
        *[("boxes", post(AJAX + "shake", ("seconds", text)), (["body", "seconds"], "finite_number"))
          for text in ("nan", "NaN", "inf", "-inf", "Infinity", "1e400")],
        ("boxes", post(AJAX + "shake", ("seconds", "10.5")), (["body", "seconds"], "less_than_equal")),
        ("boxes", post(AJAX + "shake", ("seconds", "-0.1")), (["body", "seconds"], "greater_than_equal")),
        ("boxes", post(AJAX + "shake", ("seconds", "abc")), (["body", "seconds"], "float_parsing")),
        ("boxes", upload(AJAX + "shake", "seconds"), NO_FILES),
        ("boxes", post(AJAX + "shake", ("seconds", "1"), ("seconds", "1")), "'seconds' must be given once"),
    ],
    "news": [
        ("boxes", post(AJAX + "news", ("html", "<p>" + "x" * 3998)), (["body", "html"], "string_too_long")),
        ("boxes", upload(AJAX + "news", "html"), NO_FILES),
        ("boxes", post(AJAX + "news", ("html", "<p>a</p>"), ("html", "<p>b</p>")), "'html' must be given once"),
    ],
    "open_details": [
        ("more", post(AJAX + "open_details", ("key", "zzz")), (["body", "key"], "literal_error")),
        ("more", upload(AJAX + "open_details", "key"), NO_FILES),
        ("more", post(AJAX + "open_details", ("key", "photo"), ("key", "share")), "'key' must be given once"),
    ],
    "close_details": [
        ("more", post(AJAX + "close_details", ("foo", "1"), ("foo", "2")), "'foo' must be given once"),
    ],
    "redraw": [
        ("more", post(AJAX + "redraw", ("hue", "256")), (["body", "hue"], "less_than_equal")),
        ("more", post(AJAX + "redraw", ("hue", "-1")), (["body", "hue"], "greater_than_equal")),
        ("more", post(AJAX + "redraw", ("hue", "abc")), (["body", "hue"], "int_parsing")),
        ("more", upload(AJAX + "redraw", "hue"), NO_FILES),
        ("more", post(AJAX + "redraw", ("hue", "1"), ("hue", "2")), "'hue' must be given once"),
    ],
}


def cases(table):
    return [pytest.param(*case, id=f"{endpoint}-{n}") for endpoint, rows in table.items()
            for n, case in enumerate(rows)]


def assert_refusal(body, detail):
    if isinstance(detail, str):
        assert body == {"detail": detail}
    else:
        where, kind = detail
        assert [(error["loc"], error["type"]) for error in body["detail"]] == [(where, kind)]


@pytest.mark.parametrize("page, request_, detail", cases(INVALID))
def test_invalid_input_is_refused_with_422_and_nothing_changes(conn, page, request_, detail):
    before = content(conn, page)
    status, body = conn.send_request(*request_)
    assert status == 422
    assert_refusal(body, detail)
    assert content(conn, page) == before
    assert conn.opened == 1  # the server kept the connection


# ---- valid input: 200 -------------------------------------------------------------------------------

LONGEST_NEWS = "<p>" + "n" * 3993 + "</p>"  # 4000 characters
LONGEST_TOAST = "t" * 200

# (request, items the JSON answer holds)
VALID = {
    "hello": [
        (get(AJAX + "hello"), {"greeting": "Hello, stranger!"}),
        (get(AJAX + "hello", ("name", "Ada")), {"greeting": "Hello, Ada!"}),
        (get(AJAX + "hello", ("name", "x" * 80), ("other", "1")), {"greeting": f"Hello, {'x' * 80}!"}),
    ],
    "toast": [
        (post(AJAX + "toast"), {"message": "Hello from the tables page"}),
        (post(AJAX + "toast", ("message", LONGEST_TOAST)), {"sent": "qextoast_notes", "message": LONGEST_TOAST}),
    ],
    "shake": [
        (post(AJAX + "shake"), {"channel": "qexshake_motion"}),
        (post(AJAX + "shake", ("seconds", "0")), {"channel": "qexshake_motion"}),
        (post(AJAX + "shake", ("seconds", "2.5"), ("foo", "1")), {"channel": "qexshake_motion"}),
        (post(AJAX + "shake", ("seconds", "10")), {"channel": "qexshake_motion"}),
    ],
    "news": [
        (post(AJAX + "news", ("html", LONGEST_NEWS)), {"channel": "qexupdate_news", "data": {"value": LONGEST_NEWS}}),
    ],
    "open_details": [
        (post(AJAX + "open_details"), {"opened": "photo"}),
        (post(AJAX + "open_details", ("key", "share")), {"opened": "share"}),
    ],
    "close_details": [
        (post(AJAX + "close_details", ("foo", "1")), {"closed": True}),
    ],
    "redraw": [
        (post(AJAX + "redraw", ("hue", "0")), {}),
        (post(AJAX + "redraw", ("hue", "255")), {}),
    ],
}


@pytest.mark.parametrize("request_, expected", [pytest.param(*case, id=f"{endpoint}-{n}")
                                                for endpoint, rows in VALID.items()
                                                for n, case in enumerate(rows)])
def test_valid_input_is_answered(conn, request_, expected):
    status, body = conn.send_request(*request_)
    assert status == 200
    assert {key: body[key] for key in expected} == expected


def test_shake_seconds_become_the_event_duration(conn):
    durations = []
    for seconds in ("0", "2.5", "10", ""):
        status, body = conn.send_request(*post(AJAX + "shake", ("seconds", seconds)))
        assert status == 200
        durations.append(body["data"]["duration"])
    assert durations == [0, 2500, 10000, 1000]  # an empty field is the default, one second


def test_counter_steps_by_whole_numbers_within_range(conn):
    def step(*pairs):
        status, body = conn.send_request(*post(AJAX + "increment", *pairs))
        assert status == 200
        return body["value"]

    start = step(("by", "0"))
    assert step(("by", "1000")) == start + 1000
    assert step(("by", "-1000")) == start
    assert step() == start + 1                     # by defaults to 1
    assert step(("by", "2"), ("foo", "x")) == start + 3  # a field it does not take is ignored


def test_news_keeps_the_latest_bounded_markup(conn):
    for n in range(3):
        status, _ = conn.send_request(*post(AJAX + "news", ("html", f"<p>item {n}</p>" + "x" * 3900)))
        assert status == 200
    boxes = json.dumps(content(conn, "boxes"))
    assert "<p>item 2</p>" in boxes and "<p>item 1</p>" not in boxes
    assert len(boxes) < 8000


async def test_news_too_long_for_socketio_clients_is_never_broadcast(demo):
    """A Socket.IO client drops a message over about 4 MB, and with it the
    connection: oversized news is refused before anyone is told about it (a
    body over the demo's 4 MiB bound with 413, a field over 4000 characters
    with 422)."""
    base = f"http://127.0.0.1:{demo}"
    news = []
    client = socketio.AsyncClient(reconnection=False)  # a dropped connection stays dropped
    client.on("qexupdate_news", lambda data: news.append(data["value"]))
    await client.connect(base, transports=["websocket"], wait_timeout=10)
    statuses = []
    try:
        async with aiohttp.ClientSession() as http:
            for html in ("x" * 10_000_000, "x" * 4001, LONGEST_NEWS):
                async with http.post(base + AJAX + "news", data={"html": html}) as resp:
                    statuses.append(resp.status)
        for _ in range(250):
            if news:
                break
            await asyncio.sleep(0.02)
        assert client.connected
    finally:
        await client.disconnect()
    assert statuses == [413, 422, 200]
    assert news == [LONGEST_NEWS]


def test_guestbook_keeps_the_latest_entries(conn):
    for n in range(25):
        status, _ = conn.send_request(*post("/api/process/guestbook", ("author", " Ada "),
                                            ("message", f"entry {n} " + "m" * 990)))
        assert status == 303
    entries = content(conn, "guestbook")["content"][-1]["content"]
    assert len(entries) == 20
    assert [e["data"]["text"].split()[1] for e in entries] == [str(n) for n in range(5, 25)]
    assert {e["data"]["title"] for e in entries} == {"Ada"}


def test_a_field_over_the_form_limit_is_refused_on_the_same_connection(conn):
    """A form field over 1 MiB, in a body within the demo's 4 MiB bound, is
    refused by the framework's form parser with 400, before the handler; the
    connection stays usable."""
    before = content(conn, "counter")
    status, body = conn.send_request(*post(AJAX + "increment", ("by", "9" * 2_000_000)))
    assert status == 400 and "detail" in body
    assert content(conn, "counter") == before
    assert conn.opened == 1


# ---- mixed load -------------------------------------------------------------------------------------

LOAD_SECONDS = 8
LOAD_REQUESTS = 400  # per connection
LOAD_CONNECTIONS = 4


def load_mix():
    """(request, expected status): the valid and invalid inputs above, and a
    field over the form limit."""
    mix = [(request_, 422) for rows in INVALID.values() for _, request_, _ in rows]
    mix += [(request_, 200) for rows in VALID.values() for request_, _ in rows]
    mix += [(post(AJAX + "increment", ("by", "7")), 200),
            (post("/api/process/guestbook", ("author", "Load"), ("message", "hi")), 303),
            (post(AJAX + "shake", ("seconds", "9" * 2_000_000)), 400)]
    return mix


def test_mixed_load_on_keep_alive_connections(demo):
    port = demo
    mix = load_mix()
    deadline = time.monotonic() + LOAD_SECONDS
    results = []

    def worker(offset):
        connection = Connection(port)
        unexpected, sent = [], 0
        try:
            while sent < LOAD_REQUESTS and time.monotonic() < deadline:
                request_, expected = mix[(offset + sent) % len(mix)]
                status, _ = connection.send_request(*request_)
                if status != expected:
                    unexpected.append((request_[:2], status))
                sent += 1
            results.append((sent, unexpected, connection.opened, None))
        except Exception as exc:  # a reset or dropped connection
            results.append((sent, unexpected, connection.opened, repr(exc)))
        finally:
            connection.close()

    threads = [threading.Thread(target=worker, args=(n * 7,)) for n in range(LOAD_CONNECTIONS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(LOAD_SECONDS + 60)
    assert len(results) == LOAD_CONNECTIONS
    for sent, unexpected, opened, error in results:
        assert error is None
        assert unexpected == []
        assert opened == 1  # one connection carried every request
        assert sent > 0
    check = Connection(port)
    try:
        assert len(content(check, "guestbook")["content"][-1]["content"]) <= 20
        assert len(json.dumps(content(check, "boxes"))) < 8000
    finally:
        check.close()
