"""What native functions and coroutines keep: their module (also once it is
dropped from sys.modules, and across a second import), and everything their
frames and closures hold, visible to the garbage collector."""
import gc
import weakref

import pytest

from isolated import run_isolated
from zindora.async_page import AsyncPage
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web, _make_centrifuge_token_handler


CARD_CLASSES = """
    import gc, importlib, sys
    from dataclasses import dataclass
    import zindora.fields
    import zindora.fields.card as first

    @dataclass
    class Field(first.InputCard):
        name: str = "f"

    @dataclass
    class Form(first.Card):
        def children(self):
            return [self, Field()]
"""


@pytest.mark.parametrize("then", [
    # Nothing refers to the module any more but its classes and functions.
    "del sys.modules['zindora.fields.card'], zindora.fields.card, first; gc.collect()",
    # A second import makes a second module; the first one's cards keep theirs.
    "del sys.modules['zindora.fields.card']; "
    "assert importlib.import_module('zindora.fields.card').InputCard is not first.InputCard",
], ids=["dropped", "imported_again"])
def test_card_methods_read_their_own_module(then):
    out = run_isolated(CARD_CLASSES + f"""
    {then}
    form = Form()
    print(sorted(form.get_input_child_mapping()), form.parse_all({{"f": 5}}), type(form.copy()).__name__)
    """)
    assert out.splitlines()[-1] == "['f'] {'f': 5} Form"


def test_web_reads_its_own_module_once_dropped():
    out = run_isolated("""
        import gc, sys
        import zindora
        from zindora.async_page import AsyncPage
        from zindora.velmoor import Web, _is_upload_file_type
        from fastapi import UploadFile
        del sys.modules["zindora.velmoor"], zindora.velmoor
        gc.collect()
        web = Web({"home": AsyncPage()}, disable_serving=True)
        print(_is_upload_file_type(UploadFile), len(web.get_app().routes) > 0, web.error_logger.name)
    """)
    assert out.splitlines()[-1] == "True True zindora.velmoor"


class Pending:
    """Awaitable that stays pending."""

    def __await__(self):
        while True:
            yield self


def collected(make_cycle):
    """Builds a cycle through `make_cycle`, drops it, answers whether the
    collector freed it."""
    ref = weakref.ref(make_cycle())
    gc.collect()
    return ref() is None


class Client:
    def publish(self, request):
        return Pending()


def test_a_suspended_emit_in_a_cycle_with_its_client_is_collected():
    def cycle():
        client = Client()
        coro = SIOLikeWrapper(client).emit("n", {"a": 1})
        coro.send(None)
        client.emitting = coro
        return client

    assert collected(cycle)


class Request:
    cookies = {}
    query_params = {}


class WaitingPage(AsyncPage):
    async def get_content(self, /, **data):
        await Pending()

    async def get_compiled_events(self, /, **data):
        await Pending()

    async def handler(self, **data):
        await Pending()


@pytest.mark.parametrize("factory", ["make_send_content", "make_send_compiled_events"])
def test_a_suspended_endpoint_in_a_cycle_through_its_request_is_collected(factory):
    def cycle():
        page = WaitingPage()
        endpoint = getattr(Web, factory)("p", page, [])
        request = Request()
        coro = endpoint(request, object())
        coro.send(None)
        request.served_by = coro
        return request

    assert collected(cycle)


@pytest.mark.parametrize("make", [
    lambda page: Web.make_send_content("p", page, []),
    lambda page: Web.make_send_compiled_events("p", page, []),
    lambda page: Web.make_send_content_typed("p", page, []),
    lambda page: Web.make_send_compiled_events_typed("p", page, []),
    lambda page: Web.make_send_ajax_get_content("p", page, page.handler),
    lambda page: Web.make_send_ajax_post_content("p", page, page.handler),
    lambda page: Web.make_send_ajax_get_content_typed("p", page, page.handler),
    lambda page: Web.make_send_ajax_post_content_typed("p", page, page.handler),
    lambda page: Web.make_process_page_form("p", page),
    lambda page: Web.make_process_page_form_typed("p", page),
], ids=["content", "compiled", "content_typed", "compiled_typed", "ajax_get", "ajax_post", "ajax_get_typed",
        "ajax_post_typed", "form", "form_typed"])
def test_a_page_holding_its_own_endpoint_is_collected(make):
    def cycle():
        page = WaitingPage()
        page.endpoint = make(page)
        return page

    assert collected(cycle)


def test_an_application_holding_its_sign_in_handler_is_collected():
    def cycle():
        web = Web({"home": WaitingPage()}, disable_serving=True)
        web.handler = _make_centrifuge_token_handler(web)
        return web

    assert collected(cycle)
