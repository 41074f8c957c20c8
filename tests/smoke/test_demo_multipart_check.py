"""The demo's body check reads a multipart body as the form parser does, so
the two agree on every body, whatever its boundary: a body the form parser
would take a file from is refused, one it would take as fields only goes to
the endpoint untouched, and the check itself never fails. Shown on random
bodies against Starlette's parser with the endpoints' own limits, on the demo
itself for the boundaries that went wrong, and under a root path."""
import asyncio
import contextlib
import json
from dataclasses import dataclass
from unittest import mock

import pytest
import requests
from hypothesis import HealthCheck, example, given, settings, strategies as st
from python_multipart.exceptions import FormParserError
from python_multipart.multipart import MultipartParser, parse_options_header
from starlette import formparsers
from starlette.applications import Starlette
from starlette.formparsers import MultiPartException
from starlette.requests import Request
from starlette.routing import Mount

from serving_helpers import demo_server, load_example, serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card

demo_web = load_example("demo_web")
NO_FILES = "the demo takes no files: no part of the form may have a filename"
NOT_A_FORM = "the body must be a form: application/x-www-form-urlencoded or multipart/form-data"

# ---- the check against the form parser, on random bodies ------------------------------------------------

# What a form may be parsed with: a plain page's form (the demo's limits) and
# a typed page's (FastAPI's, Starlette's defaults).
LIMITS = {"plain page": dict(demo_web.DemoWeb.FORM_PARSING_OPTIONS), "typed page": {}}

HEADER_TEXT = st.characters(min_codepoint=0x20, max_codepoint=0xFF, exclude_categories=["Cc"])
boundaries = st.one_of(
    st.just(""),
    st.text(st.sampled_from("abz09-_'.+"), min_size=1, max_size=12),
    st.text(HEADER_TEXT, min_size=1, max_size=12),  # spaces, quotes, semicolons, backslashes, accents
    st.text(st.sampled_from("ab-"), min_size=250, max_size=262),  # either side of the parser's 256
)
# How the Content-Type header names the boundary `b` ("{q}" is `b` quoted).
CONTENT_TYPES = [
    "multipart/form-data; boundary={b}",
    'multipart/form-data; boundary="{q}"',
    "Multipart/Form-Data; charset=utf-8; BOUNDARY={b}",
    "multipart/form-data; boundary=",
    'multipart/form-data; boundary=""',
    "multipart/form-data; boundary=other; boundary={b}",
    "multipart/form-data",
]
DISPOSITIONS = [
    'form-data; name="{n}"',
    'form-data; name="{n}"; filename="{f}"',
    "form-data; filename={f}; name={n}",
    'form-data; name="{n}"; FILENAME="{f}"',
    'form-data; name="{n}"; filename=""',
    "form-data; name=\"{n}\"; filename*=utf-8''{f}",
    'form-data; name="filename={f}"',
    "form-data; name={n}; filename",
    "form-data",
]
HEADER_NAMES = ["Content-Disposition", "content-disposition", "CONTENT-DISPOSITION", "Content-Type", "X-Note"]
DATA = st.binary(max_size=30) | st.lists(st.sampled_from([b"\r\n", b"--", b"-", b"\r", b"a", b"filename"]),
                                           max_size=8).map(b"".join)


@st.composite
def multipart_bodies(draw):
    """(Content-Type header, body, where the body is cut into pieces)."""
    boundary = draw(boundaries)
    quoted = boundary.replace("\\", "\\\\").replace('"', '\\"')
    content_type = draw(st.sampled_from(CONTENT_TYPES)).format(b=boundary, q=quoted)
    # Mostly the boundary the parser reads from the header, so that most bodies
    # get past their first delimiter; else the one meant.
    read = parse_options_header(content_type)[1].get(b"boundary")
    delimiter = b"--" + (read if read is not None and draw(st.integers(0, 9)) else boundary.encode("latin-1"))
    body = draw(st.sampled_from([b"", b"preamble\r\n"]))
    for _ in range(draw(st.integers(0, 4))):
        body += delimiter + b"\r\n"
        for _ in range(draw(st.integers(0, 3))):
            name = draw(st.sampled_from(HEADER_NAMES))
            value = draw(st.sampled_from(DISPOSITIONS)).format(n=draw(st.sampled_from(["a", "by", "f"])),
                                                             f=draw(st.sampled_from(["x.txt", "", "a b"])))
            if not draw(st.integers(0, 4)):
                value = draw(st.text(HEADER_TEXT, max_size=20))
            body += f"{name}: {value}\r\n".encode("latin-1")
        body += b"\r\n" + draw(DATA) + b"\r\n"
    body += draw(st.sampled_from([delimiter + b"--\r\n", delimiter + b"--", b""]))
    if not draw(st.integers(0, 3)):  # a body broken somewhere
        at = draw(st.integers(0, len(body)))
        body = body[:at] + draw(st.sampled_from([b"", b"\r\n", b"-", b"\x00", delimiter])) + body[at:]
    # Whole, in a few pieces, or in many small ones.
    cuts = draw(st.sampled_from([0, 3, 40]).flatmap(lambda most: st.lists(st.integers(0, len(body)), max_size=most)))
    return content_type, body, sorted(cuts)


class CountedUploads(formparsers.SpooledTemporaryFile):
    """Starlette's file for an uploaded part, counted as the parser makes it."""
    made = 0

    def __init__(self, *args, **kwargs):
        type(self).made += 1
        super().__init__(*args, **kwargs)


def http_scope(content_type, path="/api/process/guestbook", root_path=""):
    return {"type": "http", "method": "POST", "path": path, "root_path": root_path,
            "headers": [(b"content-type", content_type.encode("latin-1"))]}


def pieces(body, cuts):
    """`body` as the messages a server hands on, cut at `cuts`."""
    edges = [0, *cuts, len(body)]
    return [{"type": "http.request", "body": body[start:end], "more_body": end < len(body)}
            for start, end in zip(edges, edges[1:])]


async def form_parser_verdict(content_type, body, limits):
    """What the form parser makes of the body, given whole as the check hands
    it on: "file" when it makes an upload (even if it fails later), "error"
    when it refuses the body, "fields" when it takes it without a file, and
    "no form" when the content type is not one it reads as multipart (some
    releases of python-multipart keep the case of a type with parameters)."""
    if parse_options_header(content_type)[0] != b"multipart/form-data":
        return "no form"
    messages = pieces(body, [])

    async def receive():
        return messages.pop(0) if messages else {"type": "http.disconnect"}

    CountedUploads.made = 0
    with mock.patch.object(formparsers, "SpooledTemporaryFile", CountedUploads):
        try:
            form = await Request(http_scope(content_type), receive).form(**limits)
            await form.close()
            failed = False
        except MultiPartException:
            failed = True
    return "file" if CountedUploads.made else "error" if failed else "fields"


async def check_verdict(content_type, body, cuts):
    """What the demo's check does with the body fed in pieces: ("refused",
    status) or ("passed", the body the endpoint reads)."""
    messages = pieces(body, cuts)
    sent, passed = [], []

    async def receive():
        return messages.pop(0) if messages else {"type": "http.disconnect"}

    async def send(message):
        sent.append(message)

    async def endpoint(scope, receive, send):
        passed.append((await receive())["body"])

    await demo_web.BoundedFormBodies(endpoint)(http_scope(content_type), receive, send)
    if passed:
        return "passed", passed[0]
    return "refused", sent[0]["status"], json.loads(sent[1]["body"])["detail"]


def file_then(boundary, *dispositions):
    """A body of a file part, then parts of `dispositions`."""
    parts = ['form-data; name="a"; filename="x.txt"', *dispositions]
    return b"".join(b"--%s\r\nContent-Disposition: %s\r\n\r\nx\r\n" % (boundary, part.encode()) for part in parts
                    ) + b"--%s--\r\n" % boundary


@pytest.mark.parametrize("limits", list(LIMITS))
@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(case=multipart_bodies())
# Each of these once went wrong: a boundary over 256 bytes broke the check
# itself, an empty one was not read at all, and a later part that only
# mentions a filename undid a file part found before it in the same piece,
# and a body starting with a line break, cut before its preamble, was read as
# broken where the parser, given it whole, skips to the first delimiter.
@example(case=("multipart/form-data; boundary=" + "a" * 257, file_then(b"a" * 257), []))
@example(case=("multipart/form-data; boundary=", file_then(b""), [3]))
@example(case=('multipart/form-data; boundary=""', file_then(b""), []))
@example(case=("multipart/form-data; boundary=b", file_then(b"b", "form-data; name=\"a\"; filename*=utf-8''x"), []))
@example(case=("multipart/form-data; boundary=b", b"\r\npreamble\r\n" + file_then(b"b"), [1, 2, 5]))
def test_the_check_and_the_form_parser_agree_on_every_body(limits, case):
    content_type, body, cuts = case
    parsed = asyncio.run(form_parser_verdict(content_type, body, LIMITS[limits]))
    checked = asyncio.run(check_verdict(content_type, body, cuts))
    if parsed == "no form":  # the endpoint would take none of it: a body with bytes is no form to the check either
        assert checked == (("refused", 415, NOT_A_FORM) if body else ("passed", body))
    elif parsed == "file":
        assert checked == ("refused", 422, NO_FILES)
    elif parsed == "fields":
        assert checked == ("passed", body)
    else:  # the parser refuses it with 400 where the check passes it on; a file part before the fault is still refused
        assert checked in (("passed", body), ("refused", 422, NO_FILES))


# ---- the boundaries that went wrong, on the demo itself ----------------------------------------------------

LONG = "b" * 300


def multipart(boundary, file=False):
    disposition = 'form-data; name="message"' + ('; filename="note.txt"' if file else "")
    return (f"--{boundary}\r\nContent-Disposition: {disposition}\r\n\r\nhello from {len(boundary)}\r\n"
            f"--{boundary}--\r\n").encode()


# name -> (the Content-Type's boundary parameter, the boundary the body uses,
# the status with a file part and without)
def parser_takes(boundary):
    """Whether the installed python-multipart reads by this boundary (releases
    from 0.0.2x refuse one over 256 bytes; older ones take any)."""
    try:
        MultipartParser(boundary.encode(), {})
    except FormParserError:
        return False
    return True


BOUNDARY_CASES = {
    # Over 256 bytes: where the parser refuses it, the form parser answers 400.
    "300 characters": (f"boundary={LONG}", LONG, *((422, 303) if parser_takes(LONG) else (400, 400))),
    "empty, quoted": ('boundary=""', "", 422, 303),
    "empty": ("boundary=", "", 422, 303),
    "256 characters, quoted": (f'boundary="{"q" * 256}"', "q" * 256, 422, 303),
    "space and semicolon, quoted": ('boundary="a b;c"', "a b;c", 422, 303),
}


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server


def guestbook(base):
    return requests.get(base + "/api/content/guestbook", timeout=10).json()


@pytest.mark.parametrize("file", [True, False], ids=["file part", "fields only"])
@pytest.mark.parametrize("case", list(BOUNDARY_CASES))
def test_the_demo_reads_every_boundary_as_its_form_parser(demo, case, file):
    parameter, boundary, with_file, without = BOUNDARY_CASES[case]
    logged = len(demo.output()[1])
    before = guestbook(demo.base)
    answer = requests.post(demo.base + "/api/process/guestbook", data=multipart(boundary, file),
                           headers={"Content-Type": f"multipart/form-data; {parameter}"}, allow_redirects=False,
                           timeout=10)
    assert answer.status_code == (with_file if file else without)
    if answer.status_code == 303:
        assert guestbook(demo.base) != before  # taken
    else:
        assert guestbook(demo.base) == before
    if file and with_file == 422:
        assert answer.json() == {"detail": NO_FILES}
    assert "Traceback" not in demo.output()[1][logged:]


# ---- under a root path --------------------------------------------------------------------------------------


@dataclass
class Tally(Card):
    forms: int = 0
    name: str = "tally"


class TallyPage(AsyncPage):
    """Counts the forms that reach its `process`."""

    def __init__(self):
        self.tally = Tally()
        super().__init__(self.tally)

    async def process(self, **fields):
        self.tally.forms += 1
        return "/"


@contextlib.contextmanager
def behind_a_proxy_prefix(app):
    # uvicorn --root-path, as behind a proxy that strips /demo: the client asks
    # for /api/..., the application sees /demo/api/... under the root path /demo.
    with serving_in_thread(app, root_path="/demo") as base:
        yield base + "/api/process/"


@contextlib.contextmanager
def mounted(app):
    with serving_in_thread(Starlette(routes=[Mount("/demo", app=app)])) as base:
        yield base + "/demo/api/process/"


@pytest.mark.parametrize("serving", [behind_a_proxy_prefix, mounted])
def test_the_bounds_hold_under_a_root_path(serving):
    page = TallyPage()
    web = demo_web.DemoWeb({"": page}, disable_serving=True, serving_url="")
    multipart_form = {"Content-Type": "multipart/form-data; boundary=tally"}

    def post(url, body, headers):
        answer = requests.post(url, data=body, headers=headers, allow_redirects=False, timeout=30)
        return answer.status_code, answer.json() if answer.status_code != 303 else None

    with serving(web.get_app()) as process_url:
        assert post(process_url, multipart("tally"), multipart_form) == (303, None)  # served there, and taken
        assert post(process_url, multipart("tally", file=True), multipart_form) == (422, {"detail": NO_FILES})
        too_large = b"pad=" + b"9" * demo_web.MAX_BODY_BYTES
        assert post(process_url, too_large, {"Content-Type": "application/x-www-form-urlencoded"}) == (
            413, {"detail": f"the body must be at most {demo_web.MAX_BODY_BYTES} bytes"})
        assert post(process_url, b'{"by": 1}', {"Content-Type": "application/json"})[0] == 415
    assert page.tally.forms == 1
