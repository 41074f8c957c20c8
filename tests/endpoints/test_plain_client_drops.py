"""A client that sends part of a form body and leaves: the plain AJAX POST and
form endpoints end the request quietly, with nothing processed and no
traceback, as the typed endpoints do."""
import logging
import socket
import threading
from urllib.parse import urlsplit

import pytest
import requests
from dataclasses import dataclass

from serving_helpers import serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class Note(Card):
    text: str = ""
    name: str = "note"


class GuestPage(AsyncPage):
    ajax_post = {"add": "add"}

    def __init__(self):
        super().__init__(Note())
        self.calls = []

    async def add(self, **fields):
        self.calls.append(("add", fields))
        return {"ok": True}

    async def process(self, **fields):
        self.calls.append(("process", fields))
        return "/guests"


class Outcomes:
    """ASGI wrapper counting the HTTP requests the application finished and
    the errors that left it (each of which the server logs with a traceback)."""

    def __init__(self, app):
        self.app = app
        self.finished = threading.Semaphore(0)
        self.escaped = []

    async def __call__(self, scope, receive, send):
        try:
            await self.app(scope, receive, send)
        except BaseException as error:
            self.escaped.append(error)
            raise
        finally:
            if scope["type"] == "http":
                self.finished.release()


class Records(logging.Handler):
    def __init__(self):
        super().__init__()
        self.records = []

    def emit(self, record):
        self.records.append(record)


def send_part_and_leave(base: str, path: str, content_type: str, body: bytes, announced: int) -> None:
    url = urlsplit(base)
    head = (f"POST {path} HTTP/1.1\r\nHost: {url.netloc}\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {announced}\r\n\r\n").encode()
    with socket.create_connection((url.hostname, url.port), timeout=10) as sock:
        sock.sendall(head + body)


BOUNDARY = "b0undary"
MULTIPART = f"multipart/form-data; boundary={BOUNDARY}"
PART = f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="text"\r\n\r\nhello'.encode()


@pytest.mark.parametrize("path", ["/api/ajax_content/add", "/api/process/guests"])
@pytest.mark.parametrize("content_type, body", [
    ("application/x-www-form-urlencoded", b"text=hello&more=wor"),
    (MULTIPART, PART),
], ids=["urlencoded", "multipart"])
def test_a_client_leaving_mid_body_is_ended_quietly(path, content_type, body):
    page = GuestPage()
    app = Outcomes(Web({"guests": page}, disable_serving=True).get_app())
    errors = Records()
    with serving_in_thread(app) as base:
        server_log = logging.getLogger("uvicorn.error")
        server_log.addHandler(errors)
        try:
            aborted = 5
            for _ in range(aborted):
                send_part_and_leave(base, path, content_type, body, announced=len(body) + 1000)
            for _ in range(aborted):
                assert app.finished.acquire(timeout=30), "the server did not end an aborted request"
            # The same road still serves a client that stays.
            answer = requests.post(base + path, data={"text": "stays"}, allow_redirects=False, timeout=10)
            assert answer.status_code in (200, 303)
        finally:
            server_log.removeHandler(errors)
    assert app.escaped == []
    assert [r.getMessage() for r in errors.records if r.levelno >= logging.ERROR] == []
    assert [fields for _, fields in page.calls] == [{"text": "stays"}]
