"""How much the demo's POST endpoints take as a whole body, on the demo itself:
at most 4 MiB, no file parts; a larger body is refused with 413 before any
endpoint acts, by its Content-Length or, for a chunked body, as soon as the
bytes that arrive pass the bound. A body of no bytes is no body, however it is
framed, and a client that leaves mid-body leaves nothing behind. The requests
are framed by hand, as common clients will not frame them."""
import http.client
import json
import socket

import pytest
import requests

from serving_helpers import demo_server

MiB = 1024 * 1024
BOUND = 4 * MiB
TOO_LARGE = f"the body must be at most {BOUND} bytes"
NO_FILES = "the demo takes no files: no part of the form may have a filename"
NOT_A_FORM = "the body must be a form: application/x-www-form-urlencoded or multipart/form-data"
BOUNDARY = "bounds0boundary"
MULTIPART = f"multipart/form-data; boundary={BOUNDARY}"
URLENCODED = "application/x-www-form-urlencoded"

# endpoint -> (the form it acts on, the page whose content shows that it acted):
# the guestbook's plain form, the counter's typed call and the boxes' typed news.
ACTING = {
    "guestbook": ("/api/process/guestbook", {"message": "hi"}, "guestbook"),
    "increment": ("/api/ajax_content/increment", {"by": "5"}, "counter"),
    "news": ("/api/ajax_content/news", {"html": "<p>bounds</p>"}, "boxes"),
}


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base


def content(base, page):
    return requests.get(f"{base}/api/content/{page}", timeout=10).json()


# ---- requests framed by hand ------------------------------------------------------------------------


def port_of(base):
    return int(base.rsplit(":", 1)[1])


def head(path, **headers):
    """The request line and headers of a POST; `Content_Length` stands for Content-Length."""
    lines = [f"POST {path} HTTP/1.1", "Host: 127.0.0.1"]
    lines += [f"{name.replace('_', '-')}: {value}" for name, value in headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def chunks(data, size=64 * 1024):
    """`data` as chunks of a chunked body, without the last, empty chunk."""
    return b"".join(b"%x\r\n%s\r\n" % (len(data[at:at + size]), data[at:at + size])
                    for at in range(0, len(data), size))


LAST_CHUNK = b"0\r\n\r\n"


def urlencoded(fields):
    return "&".join(f"{name}={value}" for name, value in fields.items()).encode()


def multipart(fields, files=()):
    """A multipart form of text `fields` and of file parts (name, size in bytes)."""
    parts = [f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n'.encode()
             for name, value in fields.items()]
    parts += [f'--{BOUNDARY}\r\nContent-Disposition: form-data; name="{name}"; filename="note.bin"\r\n'
              f'Content-Type: application/octet-stream\r\n\r\n'.encode() + b"\0" * size + b"\r\n"
              for name, size in files]
    return b"".join(parts) + f"--{BOUNDARY}--\r\n".encode()


def exchange(base, request):
    """Sends `request` on a new connection and reads the answer: (status, detail)."""
    with socket.create_connection(("127.0.0.1", port_of(base)), timeout=30) as sock:
        sock.sendall(request)
        answer = http.client.HTTPResponse(sock, method="POST")
        answer.begin()
        body = answer.read()
    is_json = (answer.getheader("content-type") or "").startswith("application/json")
    return answer.status, json.loads(body).get("detail") if is_json else None


# ---- a body over the bound ----------------------------------------------------------------------------


def fields_of_a_million(fields):
    """The endpoint's form followed by fields of 1,000,000 bytes each, each
    under the 1 MiB field limit, to well over the bound."""
    return {**fields, **{f"pad{n}": "9" * 1_000_000 for n in range(6)}}


BIG_BODIES = {
    "fields": lambda fields: (URLENCODED, urlencoded(fields_of_a_million(fields))),
    "file": lambda fields: (MULTIPART, multipart(fields, files=[("note", 8 * MiB)])),
}


@pytest.mark.parametrize("framing", ["content-length", "chunked"])
@pytest.mark.parametrize("kind", list(BIG_BODIES))
@pytest.mark.parametrize("endpoint", list(ACTING))
def test_a_body_over_the_bound_is_refused_before_the_endpoint_acts(demo, endpoint, kind, framing):
    path, fields, page = ACTING[endpoint]
    content_type, body = BIG_BODIES[kind](fields)
    assert len(body) > BOUND
    if framing == "content-length":
        # Only the head is sent: the answer comes without waiting for the body.
        request = head(path, Content_Type=content_type, Content_Length=len(body))
    else:
        # One byte past the bound, and no end: the answer comes without the rest.
        request = head(path, Content_Type=content_type, Transfer_Encoding="chunked") + chunks(body[:BOUND + 1])
    before = content(demo, page)
    assert exchange(demo, request) == (413, TOO_LARGE)
    assert content(demo, page) == before


# ---- file parts ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("framing", ["content-length", "chunked"])
@pytest.mark.parametrize("endpoint", list(ACTING))
def test_a_file_part_is_refused_even_under_a_name_the_endpoint_does_not_take(demo, endpoint, framing):
    path, fields, page = ACTING[endpoint]
    body = multipart(fields, files=[("note", 1000)])
    if framing == "content-length":
        request = head(path, Content_Type=MULTIPART, Content_Length=len(body)) + body
    else:
        request = head(path, Content_Type=MULTIPART, Transfer_Encoding="chunked") + chunks(body, 100) + LAST_CHUNK
    before = content(demo, page)
    assert exchange(demo, request) == (422, NO_FILES)
    assert content(demo, page) == before
    # The same form without the file part is taken.
    form = multipart(fields)
    assert exchange(demo, head(path, Content_Type=MULTIPART, Content_Length=len(form)) + form)[0] in (200, 303)


# ---- bodies of no bytes -------------------------------------------------------------------------------

JSON_HEAD = {"Content-Length: 00": head("{path}", Content_Type="application/json", Content_Length="00"),
             "chunked": head("{path}", Content_Type="application/json", Transfer_Encoding="chunked")}
# framing -> (request, whether the body has bytes)
JSON_BODIES = {
    "Content-Length: 00": (JSON_HEAD["Content-Length: 00"], False),
    "empty chunked": (JSON_HEAD["chunked"] + LAST_CHUNK, False),
    "chunked JSON": (JSON_HEAD["chunked"] + chunks(b'{"by": 5, "message": "hi"}') + LAST_CHUNK, True),
}
# endpoint -> what it answers when it runs with its defaults
WITH_DEFAULTS = {
    "guestbook": (422, "'message' must not be empty"),
    "increment": (200, None),
    "news": (200, None),
}


@pytest.mark.parametrize("framing", list(JSON_BODIES))
@pytest.mark.parametrize("endpoint", list(ACTING))
def test_only_a_body_of_no_bytes_is_taken_whatever_its_content_type(demo, endpoint, framing):
    """A body of no bytes is no body, however it is framed: the endpoint runs
    with its defaults. A JSON body with bytes is still refused."""
    path = ACTING[endpoint][0]
    request, has_bytes = JSON_BODIES[framing]
    status, detail = exchange(demo, request.replace(b"{path}", path.encode()))
    if has_bytes:
        assert (status, detail) == (415, NOT_A_FORM)
    else:
        expected_status, expected_detail = WITH_DEFAULTS[endpoint]
        assert status == expected_status
        assert expected_detail is None or detail == expected_detail


# ---- a client that leaves mid-body ----------------------------------------------------------------------


def half_sent(path, fields, framing):
    """A request whose body stops halfway: its Content-Length promises more,
    or its chunked body never ends."""
    body = urlencoded(fields) + b"&pad=" + b"9" * 1000
    if framing == "content-length":
        return head(path, Content_Type=URLENCODED, Content_Length=len(body) * 2) + body
    return head(path, Content_Type=URLENCODED, Transfer_Encoding="chunked") + chunks(body)


def test_a_client_that_leaves_mid_body_leaves_nothing_behind():
    with demo_server() as server:
        before = {page: content(server.base, page) for _, _, page in ACTING.values()}
        for framing in ("content-length", "chunked"):
            for path, fields, _ in ACTING.values():
                with socket.create_connection(("127.0.0.1", port_of(server.base)), timeout=30) as sock:
                    sock.sendall(half_sent(path, fields, framing))
        # The server still answers, and nothing of the half-sent bodies was taken.
        assert {page: content(server.base, page) for page in before} == before
    # Stopped, the server has handled every connection: none left a traceback.
    assert "Traceback" not in server.err + server.out, server.err
