"""The demo's application: `Web` with the demo's own limits on what a request
may send, and a failure log that gives a refusal of bad input one line.

- Every form field, of the AJAX calls and of the guestbook form alike, is at
  most 1 MiB; a larger one is refused by the form parser with 400. (The AJAX
  calls of typed pages are parsed by FastAPI, whose limit this is already; the
  forms of plain pages are parsed with `FORM_PARSING_OPTIONS`.)
- A POST to the API whose body is not a form is refused with 415 and a
  "detail" before any endpoint runs: the endpoints read form fields only, and
  would otherwise run with their defaults. A POST without a body is still
  taken, whatever its content type: its fields are the defaults.
- A page's `HTTPException` below 500 (input that was only wrong) is logged as
  one line; real failures keep their traceback.
"""
import logging
from typing import Any, Dict

from fastapi import HTTPException
from starlette.datastructures import Headers
from starlette.responses import JSONResponse
from starlette.types import ASGIApp, Receive, Scope, Send

from zindora.velmoor import FormParsingOptions, Web

MAX_FIELD_BYTES = 1024 * 1024
FORM_TYPES = ("application/x-www-form-urlencoded", "multipart/form-data")
NOT_A_FORM = "the body must be a form: application/x-www-form-urlencoded or multipart/form-data"
LOGGED_DETAIL = 200  # characters of a refusal's detail in its log line: the detail may quote the client


def sends_a_form(headers: Headers) -> bool:
    """A form body, or no body at all, whatever its content type says."""
    if headers.get("content-length", "0") == "0" and "transfer-encoding" not in headers:
        return True
    content_type = headers.get("content-type", "")
    return content_type.split(";", 1)[0].strip().lower() in FORM_TYPES


class FormBodiesOnly:
    """ASGI middleware: a POST under `prefix` whose body is not a form is
    answered with 415 and the endpoint is not called."""

    def __init__(self, app: ASGIApp, prefix: str = "/api/"):
        self.app = app
        self.prefix = prefix

    async def __call__(self, scope: Scope, receive: Receive, send: Send) -> None:
        if (scope["type"] == "http" and scope["method"] == "POST" and scope["path"].startswith(self.prefix)
                and not sends_a_form(Headers(scope=scope))):
            await JSONResponse({"detail": NOT_A_FORM}, status_code=415)(scope, receive, send)
            return
        await self.app(scope, receive, send)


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

    def get_app(self, **app_kwgs: Any):
        app = super().get_app(**app_kwgs)
        app.add_middleware(FormBodiesOnly, prefix=self.admin_subdomain + "api/")
        return app
