"""The demo's application: `Web` with the demo's own limits on what a request
may send, and a failure log that gives a refusal of bad input one line.

- A POST body to the API is at most `MAX_BODY_BYTES` (4 MiB); a larger one is
  refused with 413 and a "detail" before any endpoint runs: at once when its
  Content-Length says so, else as soon as the bytes that arrive pass the bound
  (a chunked body). What was read of a refused body is let go of, and the rest
  of it read and thrown away, up to `MAX_DISCARDED_BODY_BYTES` (64 MiB) of
  body in all and for at most `DISCARD_SECONDS` (30 s), and the connection
  closed: a client that sends its whole body before it reads the answer reads
  the 413, where closing on unread bytes would reset the connection under it.
  A body declared larger than that is cut off at once, a chunked one once it passes it, a slower one
  when the time is up. A malformed Content-Length is refused with 400 and
  cut off.
- Every form field, of the AJAX calls and of the guestbook form alike, is at
  most 1 MiB; a larger one is refused by the form parser with 400. (The AJAX
  calls of typed pages are parsed by FastAPI, whose limit this is already; the
  forms of plain pages are parsed with `FORM_PARSING_OPTIONS`.)
- A POST to the API whose body is not a form is refused with 415 and a
  "detail" before any endpoint runs: the endpoints read form fields only, and
  would otherwise run with their defaults. A POST without a body is still
  taken, whatever its content type: its fields are the defaults. A body of no
  bytes is no body, however it is framed (Content-Length 0 or 00, an empty
  chunked body).
- The demo takes no files: a multipart form with a file part (a part whose
  Content-Disposition names a filename) is refused with 422 and a "detail"
  before any endpoint runs, so that no upload is spooled to disk. The check
  reads the body as the form parser will, whatever the boundary (empty, long,
  quoted): a body the parser would take a file from is refused, one it would
  take as fields only is passed on.
- The bounds hold under a root path as well (a proxy's prefix, a mount): the
  prefix of the API is matched against the path the application routes by.
- A page's `HTTPException` below 500 (input that was only wrong) is logged as
  one line; real failures keep their traceback.
"""
import asyncio
import logging
import re
from typing import Any, Dict, Optional

from fastapi import FastAPI, HTTPException
from python_multipart.exceptions import FormParserError
from python_multipart.multipart import MultipartParser, parse_options_header
from starlette.datastructures import Headers
from starlette.responses import JSONResponse
from starlette.types import ASGIApp, Message, Receive, Scope, Send

from zindora.velmoor import FormParsingOptions, Web

MAX_FIELD_BYTES = 1024 * 1024
# The most a POST body to the API may hold. The demo's fields take a few
# kilobytes at most; the room above 1 MiB lets a field just over the field limit
# still meet the form parser's own 400, and a form of a few such fields pass.
MAX_BODY_BYTES = 4 * 1024 * 1024
# A refused body is read on and thrown away, at most this much of it in all
# and for at most this long, so that the client reads the refusal; past
# either the connection is cut off. Nothing read here is kept, and what was
# read of the body before it was refused is let go of first.
MAX_DISCARDED_BODY_BYTES = 64 * 1024 * 1024
DISCARD_SECONDS = 30.0
MULTIPART = b"multipart/form-data"
FORM_TYPES = (b"application/x-www-form-urlencoded", MULTIPART)
NOT_A_FORM = "the body must be a form: application/x-www-form-urlencoded or multipart/form-data"
TOO_LARGE = "the body must be at most {} bytes"
BAD_LENGTH = "the Content-Length header must be one whole number of bytes"
NO_FILES = "the demo takes no files: no part of the form may have a filename"
LOGGED_DETAIL = 200  # characters of a refusal's detail in its log line: the detail may quote the client
DIGITS = re.compile(r"[0-9]+")


def declared_length(headers: Headers) -> Optional[int]:
    """The body's length as its Content-Length says, None without one;
    ValueError when the header is not one whole number of bytes."""
    values = [value.strip() for value in headers.getlist("content-length")]
    if not values:
        return None
    if not all(DIGITS.fullmatch(value) for value in values) or len({int(value) for value in values}) != 1:
        raise ValueError(f"malformed Content-Length: {values!r}")
    return int(values[0])


class FilePartScanner:
    """Reads a multipart body as it arrives and notes whether a part is a file:
    a part whose Content-Disposition has a filename, the test the form parser
    itself applies. Each byte is looked at once, and the parser bounds the
    headers of a part, so the work is linear in the body."""

    def __init__(self, boundary: bytes):
        self.found_file = False
        self.unreadable = False
        self._header_name = b""
        self._header_value = b""
        self._disposition = b""
        # Bytes held back until the body's first "-": see `feed`.
        self._held: Optional[bytearray] = bytearray()
        try:
            self._parser = MultipartParser(boundary, {
                "on_header_field": self._on_header_field,
                "on_header_value": self._on_header_value,
                "on_header_end": self._on_header_end,
                "on_headers_finished": self._on_headers_finished,
            })
        except FormParserError:
            # A boundary the parser does not take (one over 256 bytes): the
            # form parser refuses the body with 400 before reading any part.
            self.unreadable = True

    def feed(self, chunk: bytes) -> None:
        if self.found_file or self.unreadable:
            return
        if self._held is not None:
            # Before its first delimiter the parser skips leading line breaks
            # up to the first "-" of the piece it is given, and takes a piece
            # that ends first as all skipped; the endpoint's parser gets the
            # body whole. So the start reaches this parser in one piece, up to
            # a "-" (every delimiter holds "--": a body without one has no part).
            self._held += chunk
            if b"-" not in chunk:
                return
            chunk, self._held = bytes(self._held), None
        try:
            self._parser.write(chunk)
        except FormParserError:
            # The form parser stops at the same bytes and refuses the body
            # with 400, before any part after them: nothing to look for here.
            self.unreadable = True

    def close(self) -> None:
        """Lets go of all it holds, the bytes held back above all, and reads
        no more. The parser goes too: its callbacks hold this scanner, a cycle
        that only the garbage collector would free."""
        self.unreadable = True  # `feed` does nothing from now on
        self._held = None
        self._header_name = self._header_value = self._disposition = b""
        vars(self).pop("_parser", None)

    def _on_header_field(self, data: bytes, start: int, end: int) -> None:
        self._header_name += data[start:end]

    def _on_header_value(self, data: bytes, start: int, end: int) -> None:
        self._header_value += data[start:end]

    def _on_header_end(self) -> None:
        if self._header_name.lower() == b"content-disposition":
            self._disposition = self._header_value
        self._header_name = self._header_value = b""

    def _on_headers_finished(self) -> None:
        # Parsed only when the word is there at all: parsing costs far more than looking.
        if b"filename" in self._disposition.lower():
            _, options = parse_options_header(self._disposition)
            # Once found, found: a later part in the same piece of the body
            # must not clear it.
            if b"filename" in options:
                self.found_file = True
        self._disposition = b""


def replaying(body: bytes, receive: Receive) -> Receive:
    """A `receive` that hands the application the body read already, then
    passes on what the server sends later (such as `http.disconnect`)."""
    replayed = False

    async def replay() -> Message:
        nonlocal replayed
        if replayed:
            return await receive()
        replayed = True
        return {"type": "http.request", "body": body, "more_body": False}

    return replay


async def refuse(status: int, detail: str, scope: Scope, receive: Receive, send: Send) -> None:
    await JSONResponse({"detail": detail}, status_code=status)(scope, receive, send)


async def discard(receive: Receive, read: int, limit: int) -> bool:
    """Reads the rest of a body and drops it; False once more than `limit`
    bytes of it (`read` of them already) have come and it is still not done."""
    while read <= limit:
        message = await receive()
        if message["type"] == "http.disconnect":
            return True  # the client left: nothing more to read
        read += len(message.get("body", b""))
        if not message.get("more_body", False):
            return True
    return False


async def refuse_unread(status: int, detail: str, scope: Scope, receive: Receive, send: Send, *,
                        read: int, discard_rest: bool) -> None:
    """Answers a refusal whose body is not all read and closes the connection.
    With `discard_rest`, the rest of the body (`read` bytes of it came
    already) is read first and thrown away: closing on bytes the client still
    sends resets the connection, and a client that reads only once it has
    sent its body then loses the answer. The answer is sent first, for the
    clients that read while they send. Past `MAX_DISCARDED_BODY_BYTES` of
    body, or `DISCARD_SECONDS`, the connection is cut off."""
    answer = JSONResponse({"detail": detail}, status_code=status, headers={"connection": "close"})
    await send({"type": "http.response.start", "status": status, "headers": answer.raw_headers})
    # The answer's bytes all go now; the exchange ends, and the server closes
    # the connection, only with the empty last part below.
    await send({"type": "http.response.body", "body": answer.body, "more_body": True})
    if discard_rest:
        try:
            await asyncio.wait_for(discard(receive, read, MAX_DISCARDED_BODY_BYTES), DISCARD_SECONDS)
        except asyncio.TimeoutError:
            pass
    await send({"type": "http.response.body", "body": b"", "more_body": False})


def route_path(scope: Scope) -> str:
    """The path the application routes by: the request's path without the root
    path the application is served under, as Starlette's routing takes it."""
    path: str = scope["path"]
    root: str = scope.get("root_path", "")
    if root and path.startswith(root) and path[len(root):len(root) + 1] in ("", "/"):
        return path[len(root):]
    return path


class BoundedFormBodies:
    """ASGI middleware: a POST under `prefix` is read here before any endpoint
    runs, and refused unless its body is at most `max_body` bytes and is no
    body at all or a form without files; a body it takes is handed on whole.

    One pass over the body as it arrives keeps this simple and linear: the
    bound keeps what is held small, and a body over it is refused as soon as
    that is known, by its Content-Length or by the bytes counted so far."""

    def __init__(self, app: ASGIApp, prefix: str = "/api/", max_body: int = MAX_BODY_BYTES):
        self.app = app
        self.prefix = prefix
        self.max_body = max_body
        self.too_large = TOO_LARGE.format(max_body)

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if not (scope["type"] == "http" and scope["method"] == "POST" and route_path(scope).startswith(self.prefix)):
            await self.app(scope, receive, send)
            return
        headers = Headers(scope=scope)
        try:
            length = declared_length(headers)
        except ValueError:
            # Where the body ends nobody can tell: the connection is cut off.
            await refuse_unread(400, BAD_LENGTH, scope, receive, send, read=0, discard_rest=False)
            return
        if length is not None and length > self.max_body:
            await refuse_unread(413, self.too_large, scope, receive, send, read=0,
                                discard_rest=length <= MAX_DISCARDED_BODY_BYTES)
            return
        content_type, options = parse_options_header(headers.get("content-type"))
        is_form = content_type in FORM_TYPES
        # A multipart body without a boundary is left to the form parser, which
        # refuses it; an empty boundary is one it reads by, so it is scanned.
        boundary = options.get(b"boundary") if content_type == MULTIPART else None
        scanner = FilePartScanner(boundary) if boundary is not None else None
        body = bytearray()
        size = 0
        more_body = True
        while more_body:
            message = await receive()
            if message["type"] == "http.disconnect":
                return  # the client left mid-body: nobody to answer, nothing to run
            chunk = message.get("body", b"")
            more_body = message.get("more_body", False)
            size += len(chunk)
            if size > self.max_body:
                # Nothing read is wanted any more: all of it is let go of (the
                # body so far, the last piece and its message, the scanner and
                # what it holds back) before the rest is read and thrown away,
                # which may take up to DISCARD_SECONDS.
                if scanner:
                    scanner.close()
                del body, chunk, message, scanner
                if more_body:
                    await refuse_unread(413, self.too_large, scope, receive, send, read=size, discard_rest=True)
                else:
                    await refuse(413, self.too_large, scope, receive, send)
                return
            # A body already refused is still read to its end (it is small),
            # so the client reads the answer, but it is not kept.
            if is_form and not (scanner and scanner.found_file):
                body += chunk
                if scanner:
                    scanner.feed(chunk)
        if size and not is_form:
            await refuse(415, NOT_A_FORM, scope, receive, send)
        elif scanner and scanner.found_file:
            await refuse(422, NO_FILES, scope, receive, send)
        else:
            await self.app(scope, replaying(bytes(body), receive), send)


class RefusalsInOneLine(logging.Filter):
    """Turns a logged HTTPException below 500 into one line without its traceback."""

    def filter(self, record: logging.LogRecord) -> bool:
        error = record.exc_info[1] if record.exc_info else None
        if isinstance(error, HTTPException) and error.status_code < 500:
            detail = repr(error.detail)
            if len(detail) > LOGGED_DETAIL:
                detail = detail[:LOGGED_DETAIL] + "..."
            record.msg = f"{record.getMessage()}: refused with {error.status_code} {detail}"
            record.args = None
            record.exc_info = None
            record.exc_text = None
        return True


DEMO_LOG = logging.getLogger("zindora.demo")
DEMO_LOG.addFilter(RefusalsInOneLine())


class DemoWeb(Web):
    FORM_PARSING_OPTIONS: FormParsingOptions = {**Web.FORM_PARSING_OPTIONS, "max_part_size": MAX_FIELD_BYTES}

    def __init__(self, pages: Dict[str, Any], **settings: Any):
        settings.setdefault("error_logger", DEMO_LOG)
        super().__init__(pages, **settings)

    def get_app(self, **app_kwgs: Any) -> FastAPI:
        app = super().get_app(**app_kwgs)
        app.add_middleware(BoundedFormBodies, prefix=self.admin_subdomain + "api/")
        return app
