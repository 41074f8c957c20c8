"""Signatures the typed endpoints publish, compared field by field, and the
errors raised when a typed route is built."""
import dataclasses
import inspect
from typing import Any, List, Optional

import pytest
from fastapi import File, Form, Request, Response, UploadFile, params

import zindora.types
import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.types import ParsedQexField, RawQexField, get_rich_signature

from endpoint_cards import Group

P = inspect.Parameter
POK, KW = P.POSITIONAL_OR_KEYWORD, P.KEYWORD_ONLY
Web = velmoor.Web


@dataclasses.dataclass
class NumberCard(InputCard):
    name: str = "count"

    def parse(self, data: str) -> int:
        return int(data)


@dataclasses.dataclass
class FileCard(InputCard):
    name: str = "upload"

    def parse(self, data: UploadFile) -> str:
        return data.filename


@dataclasses.dataclass
class FilesCard(InputCard):
    name: str = "uploads"

    def parse(self, data: List[UploadFile]) -> int:
        return len(data)


@dataclasses.dataclass
class LooseCard(InputCard):
    name: str = "loose"

    def parse(self, data):
        return data


@dataclasses.dataclass
class NoArgCard(InputCard):
    name: str = "noarg"

    def parse(self):
        return None


@dataclasses.dataclass
class LabelCard(Card):
    name: str = "label"


def page_with(*cards, **methods):
    cls = type("TypedPage", (AsyncPage,), {"is_typed": True, **methods})
    return cls(Group(cards=list(cards)))


def marker(default):
    """What a published default means to the web framework."""
    if isinstance(default, params.Depends):
        return ("Depends", default.dependency.__name__)
    for kind in (params.File, params.Form):  # File derives from Form
        if isinstance(default, kind):
            return (kind.__name__, "required" if default.is_required() else default.default, default.alias)
    return ("plain", default)


def fields(sig):
    return [(p.name, p.kind, p.annotation, marker(p.default)) for p in sig.parameters.values()]


REQUEST = ("request", POK, Request, ("plain", P.empty))
RESPONSE = ("response", POK, Response, ("plain", P.empty))


# ---- get_rich_signature -------------------------------------------------------


class RichPage(AsyncPage):
    async def plain(self, theme: Optional[str] = None, q: "int" = 1, *args, **kwargs) -> dict:
        return {}

    async def takes_both(self, request, q: int = 1, response: Response = None):
        return {}

    async def positional_only(self, a: int, /, b: int = 2):
        return {}


def test_rich_signature_inserts_request_and_response_and_drops_variadics():
    sig, has_request, has_response = get_rich_signature(RichPage().plain)
    assert (has_request, has_response) == (False, False)
    assert fields(sig) == [REQUEST, RESPONSE,
                           ("theme", POK, Optional[str], ("plain", None)),
                           ("q", POK, int, ("plain", 1))]  # text annotation resolved
    assert sig.return_annotation is dict


def test_rich_signature_keeps_declared_request_and_response_annotated():
    sig, has_request, has_response = get_rich_signature(RichPage().takes_both)
    assert (has_request, has_response) == (True, True)
    assert fields(sig) == [("request", POK, Request, ("plain", P.empty)),
                           ("q", POK, int, ("plain", 1)),
                           ("response", POK, Response, ("plain", None))]


class UnreadablePage(AsyncPage):
    async def find(self, q: "List[int" = None, n: "missing.attr" = 1):
        return []


def test_annotations_that_cannot_be_evaluated_stay_text():
    page = UnreadablePage(Group())
    sig, _, _ = get_rich_signature(page.find)
    assert [p.annotation for p in sig.parameters.values()][2:] == ["List[int", "missing.attr"]
    endpoint = Web.make_send_ajax_post_content_typed("k", page, page.find)
    assert [p.annotation for p in endpoint.__signature__.parameters.values()][2:] == ["List[int", "missing.attr"]


def test_rich_signature_publishes_positional_only_parameters_by_keyword():
    sig, _, _ = get_rich_signature(RichPage().positional_only)
    assert [(p.name, p.kind) for p in sig.parameters.values()] == [
        ("request", POK), ("response", POK), ("a", POK), ("b", POK)]


# ---- typed content, compiled events and AJAX GET factories ----------------------


class DocPage(AsyncPage):
    is_typed = True

    async def get_content(self, theme: Optional[str] = None) -> dict:
        """Content of the doc page."""
        return {}

    async def get_compiled_events(self, level: int = 0) -> list:
        """Events of the doc page."""
        return []

    async def find(self, q: str = "") -> list:
        """Find things."""
        return []


@pytest.mark.parametrize("factory, method, name", [
    ("make_send_content_typed", "get_content", "send_content_typed__demo_table"),
    ("make_send_compiled_events_typed", "get_compiled_events", "send_compiled_events_typed__demo_table"),
])
def test_typed_page_endpoint_metadata(factory, method, name):
    page = DocPage()
    endpoint = getattr(Web, factory)("demo/table", page, ["theme"])
    wrapped = getattr(page, method)
    assert endpoint.__name__ == name
    assert endpoint.__qualname__ == wrapped.__qualname__
    assert endpoint.__doc__ == wrapped.__doc__
    assert endpoint.__module__ == wrapped.__module__
    assert endpoint.__annotations__ == wrapped.__annotations__
    assert endpoint.__wrapped__ == wrapped
    assert inspect.iscoroutinefunction(endpoint)
    assert inspect.signature(endpoint) == get_rich_signature(wrapped)[0]
    with pytest.raises(TypeError):
        endpoint(1)


def test_typed_ajax_get_endpoint_metadata():
    page = DocPage()
    endpoint = Web.make_send_ajax_get_content_typed("user/find", page, page.find)
    assert endpoint.__name__ == "send_ajax_get_content_typed__user_find"
    assert endpoint.__qualname__ == page.find.__qualname__
    assert endpoint.__doc__ == "Find things."
    assert endpoint.__wrapped__ == page.find
    assert inspect.signature(endpoint) == get_rich_signature(page.find)[0]


@pytest.mark.parametrize("replaced", [velmoor, zindora.types], ids=["web_module", "types_module"])
def test_typed_factories_publish_what_get_rich_signature_returns(monkeypatch, replaced):
    seen = []
    published = inspect.Signature([P("request", POK, annotation=Request), P("response", POK, annotation=Response)])

    def rich(fn):
        seen.append(fn)
        return published, 0, 1

    monkeypatch.setattr(replaced, "get_rich_signature", rich)
    page = DocPage()
    endpoint = Web.make_send_content_typed("x", page, [])
    assert endpoint.__signature__ is published
    assert seen == [page.get_content]


@pytest.mark.parametrize("result, error, message", [
    ((1, 2), ValueError, "not enough values to unpack (expected 3, got 2)"),
    ((1, 2, 3, 4), ValueError, "too many values to unpack (expected 3)"),
    (None, TypeError, "cannot unpack non-iterable NoneType object"),
])
@pytest.mark.parametrize("make", [
    lambda page: Web.make_send_content_typed("p", page, []),
    lambda page: Web.make_send_compiled_events_typed("p", page, []),
    lambda page: Web.make_send_ajax_get_content_typed("k", page, page.find),
])
def test_rich_signature_must_unpack_into_three_items(monkeypatch, make, result, error, message):
    monkeypatch.setattr(velmoor, "get_rich_signature", lambda fn: result)
    with pytest.raises(error) as info:
        make(DocPage())
    assert str(info.value) == message


@pytest.mark.parametrize("call, message", [
    (lambda: Web.make_send_content_typed(1, DocPage(), []),
     "Argument 'page_path' has incorrect type (expected str, got int)"),
    (lambda: Web.make_send_compiled_events_typed("p", DocPage(), ("a",)),
     "Argument 'cookie_keys' has incorrect type (expected list, got tuple)"),
    (lambda: Web.make_send_content_typed("p", DocPage(), [], cookie_options=[]),
     "Argument 'cookie_options' has incorrect type (expected dict, got list)"),
    (lambda: Web.make_send_ajax_get_content_typed(None, DocPage(), DocPage().find),
     "Argument 'ajax_get_path' has incorrect type (expected str, got NoneType)"),
    (lambda: Web.make_send_ajax_post_content_typed(b"k", DocPage(), DocPage().find),
     "Argument 'ajax_post_path' has incorrect type (expected str, got bytes)"),
    (lambda: Web.make_process_page_form_typed("p", DocPage(), admin_subdomain=None),
     "Argument 'admin_subdomain' has incorrect type (expected str, got NoneType)"),
])
def test_typed_factories_check_their_arguments(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# ---- typed AJAX POST builder -------------------------------------------------------


def post_signature(page, handler):
    endpoint = Web.make_send_ajax_post_content_typed("k/p", page, handler)
    assert endpoint.__name__ == "send_ajax_post_content_typed__k_p"
    return endpoint.__signature__


def test_ajax_post_publishes_form_fields_with_request_and_response_first():
    async def handler(self, a: int, b: int = 5, **rest) -> dict:
        return {}

    page = page_with(handler=handler)
    sig = post_signature(page, page.handler)
    # A parameter without a default is a required form field.
    assert fields(sig) == [REQUEST, RESPONSE,
                           ("a", POK, int, ("Form", "required", None)),
                           ("b", POK, int, ("Form", 5, None))]
    assert sig.return_annotation is dict


def test_ajax_post_raw_fields_cards_and_declared_markers():
    declared = File(None)

    async def handler(self, x: int = RawQexField(1, "x-y"), y: str = RawQexField(default="d", alias=""),
                      count: int = RawQexField(2), upload: str = None, loose=ParsedQexField(),
                      doc: Optional[bytes] = declared, *, late: str = "z"):
        return {}

    page = page_with(NumberCard(), FileCard(), LooseCard(), handler=handler)
    sig = post_signature(page, page.handler)
    assert fields(sig) == [
        REQUEST, RESPONSE,
        ("x", POK, int, ("Form", 1, "x-y")),
        ("y", POK, str, ("Form", "d", None)),          # empty alias: no alias
        ("count", POK, int, ("Form", 2, None)),        # the raw marker wins over the card
        ("upload", POK, str, ("Depends", "parse_upload")),
        ("loose", POK, P.empty, ("Depends", "parse_loose")),
        ("doc", POK, Optional[bytes], ("File", None, None)),
        ("late", POK, str, ("Form", "z", None)),       # keyword-only published by position too
    ]
    assert sig.parameters["doc"].default is declared


def test_ajax_post_inserts_only_the_missing_framework_objects():
    async def handler(self, a: int = 1, resp: Response = None):
        return {}

    page = page_with(handler=handler)
    sig = post_signature(page, page.handler)
    assert fields(sig) == [REQUEST, ("a", POK, int, ("Form", 1, None)), ("resp", POK, Response, ("plain", None))]

    async def with_request(self, req: Request, a: int = 1):
        return {}

    page = page_with(handler=with_request)
    sig = post_signature(page, page.handler)
    assert [p.name for p in sig.parameters.values()] == ["response", "req", "a"]
    assert sig.parameters["req"].default is None


async def with_varargs(self, a: int = 1, *args):
    pass


async def parsed_without_card(self, missing=ParsedQexField()):
    pass


async def named_after_plain_card(self, label: str = ""):
    pass


async def named_after_card_without_data(self, noarg: str = ""):
    pass


async def request_not_annotated(self, request: str = ""):
    pass


@pytest.mark.parametrize("handler, error, message", [
    (with_varargs, RuntimeError, "Ajax function cannot have *args parameters."),
    (parsed_without_card, KeyError, "'missing'"),
    (named_after_plain_card, AttributeError, None),
    (named_after_card_without_data, IndexError, None),
    (request_not_annotated, ValueError, None),  # the inserted request duplicates the name
])
def test_ajax_post_registration_errors(handler, error, message):
    page = page_with(LabelCard(), NoArgCard(), handler=handler)
    with pytest.raises(error) as info:
        Web.make_send_ajax_post_content_typed("k", page, page.handler)
    if message is not None:
        assert str(info.value) == message


# ---- card parsers ---------------------------------------------------------------------


def parser_of(card):
    async def handler(self, **kw):
        return {}

    handler.__signature__ = inspect.Signature([P("self", POK), P(card.name, POK, default=None)])
    page = page_with(card, handler=handler)
    sig = post_signature(page, page.handler)
    return sig.parameters[card.name].default.dependency


@pytest.mark.parametrize("card, kind, annotation, field, returns", [
    (NumberCard(), POK, str, ("Form", "required", None), int),
    (FileCard(), KW, UploadFile, ("File", "required", None), str),
    (FilesCard(), KW, List[UploadFile], ("File", "required", None), int),
    (LooseCard(), POK, Any, ("Form", "required", None), Any),
    (InputCard(), POK, Any, ("Form", "required", None), Any),  # text annotations of the card model
])
def test_parser_signature(card, kind, annotation, field, returns):
    if not hasattr(card, "name"):
        card.name = "plain"
    parser = parser_of(card)
    assert parser.__name__ == "parse_" + card.name
    assert inspect.iscoroutinefunction(parser)
    sig = inspect.signature(parser)
    assert fields(sig) == [(card.name, kind, annotation, field)]
    assert sig.return_annotation == returns


async def test_parser_returns_what_parse_returns():
    parser = parser_of(NumberCard())
    assert await parser(count="42") == 42
    with pytest.raises(TypeError):
        parser("42")


# ---- typed form builder ---------------------------------------------------------------


def form_signature(page, **kw):
    endpoint = Web.make_process_page_form_typed("demo/form", page, **kw)
    assert endpoint.__name__ == "process_page_form__demo_form"
    return endpoint.__signature__


def test_form_keeps_plain_parameters_as_declared():
    async def process(self, title: str, name: str = RawQexField(alias="nm"), count: int = None,
                      when: Optional[int] = Form(None), **rest) -> str:
        return "/"

    page = page_with(NumberCard(), process=process)
    sig = form_signature(page)
    declared = inspect.signature(page.process).parameters
    assert fields(sig) == [REQUEST, RESPONSE,
                           ("title", POK, str, ("plain", P.empty)),
                           ("name", POK, str, ("Form", "required", "nm")),
                           ("count", POK, int, ("Depends", "parse_count")),
                           ("when", POK, Optional[int], ("Form", None, None))]
    assert sig.parameters["title"] == declared["title"]
    assert sig.parameters["when"].default is declared["when"].default
    assert sig.return_annotation is str


def test_form_request_parameter_under_another_name():
    async def process(self, req: Request, resp: Response, title: str = ""):
        return "/"

    sig = form_signature(page_with(process=process))
    assert fields(sig) == [("req", POK, Request, ("plain", P.empty)),
                           ("resp", POK, Response, ("plain", P.empty)),
                           ("title", POK, str, ("plain", ""))]


async def process_with_varargs(self, *args):
    pass


async def card_then_plain_without_default(self, count, title):
    pass  # count gains a default from its card, the kept title has none


@pytest.mark.parametrize("process, error, message", [
    (process_with_varargs, RuntimeError, "Process function cannot have *args parameters."),
    (card_then_plain_without_default, ValueError, None),
    (parsed_without_card, KeyError, "'missing'"),
])
def test_form_registration_errors(process, error, message):
    page = page_with(NumberCard(), process=process)
    with pytest.raises(error) as info:
        Web.make_process_page_form_typed("p", page)
    if message is not None:
        assert str(info.value) == message


def test_cards_are_looked_up_when_the_route_is_built():
    async def handler(self, count: str = "0"):
        return {}

    page = page_with(handler=handler)
    before = post_signature(page, page.handler)
    page.fields.cards.append(NumberCard())
    assert marker(before.parameters["count"].default) == ("Form", "0", None)
    assert marker(post_signature(page, page.handler).parameters["count"].default) == ("Depends", "parse_count")
