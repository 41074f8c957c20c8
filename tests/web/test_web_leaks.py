"""Repeated calls of the module's entry points keep no references and no
memory behind."""
import sys

import pytest
from starlette.datastructures import ImmutableMultiDict

import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.velmoor import Web

from leak_check import measure_growth, repeat


class Page(AsyncPage):
    ajax_post = {"save": "save"}

    async def save(self, **data):
        return data


class FakeRequest:
    cookies = {"session": "s", "other": "o"}


def _quiet(fn):
    def run():
        out, err = sys.stdout, sys.stderr
        sys.stdout = sys.stderr = open("/dev/null", "w")
        try:
            fn()
        finally:
            sys.stdout.close()
            sys.stdout, sys.stderr = out, err
    return run


S = Web.QEXBREAK
DATA = {"a": 1, f"p{S}x": [1, 2], "p": 0}
FORM = ImmutableMultiDict([("a", "1"), ("b", "2"), ("b", "3")])
PAGE = Page()
PAGES = {"/": PAGE, "/alias": "/"}
WEB = Web(PAGES, disable_serving=True, cookie_keys=["session"], centrifuge_hmac_secret="k" * 32)
HANDLER = velmoor._make_centrifuge_token_handler(WEB)
REQUEST = FakeRequest()


def token():
    coro = HANDLER(REQUEST)
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value


CASES = {
    "aggregate": lambda: Web.aggregate(DATA, "by_underscore"),
    "aggregate_error": lambda: pytest.raises(NotImplementedError, Web.aggregate, DATA, "x"),
    "form2dict": lambda: velmoor.form2dict(FORM),
    "registry": lambda: (Web._perform_redirects(PAGES), Web._collect_ajax({"/": PAGE}), WEB._page_paths("/")),
    "construction": _quiet(lambda: Web(PAGES, disable_serving=True, cookie_options={"secure": True})),
    "construction_error": _quiet(lambda: pytest.raises(RuntimeError, Web, PAGES, admin_subdomain="x")),
    "subject": lambda: WEB.centrifuge_sub_fn({"session": "s"}),
    "token": token,
}


@pytest.mark.parametrize("name", list(CASES))
def test_no_growth(name):
    watched = [DATA, FORM, PAGE, PAGES, WEB, REQUEST]
    growth = measure_growth(repeat(CASES[name]), watched, warmup=200, traced_warmup=2000, calls=2000)
    assert growth.refs_after == growth.refs_before
    assert growth.traced_bytes < 64 * 1024
