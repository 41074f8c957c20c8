"""The plain endpoint factories called directly: argument checks and the
endpoint functions they return."""
import inspect
import logging

import pytest
from fastapi import Request, Response

from zindora.async_page import AsyncPage
from zindora.velmoor import Web


async def handler(**kwargs):
    return kwargs


PAGE = AsyncPage()

# factory name, leading arguments, endpoint local name, route-name prefix
FACTORIES = [
    ("make_send_content", ("demo/table", PAGE, []), "send_content", "send_content__"),
    ("make_send_compiled_events", ("demo/table", PAGE, []), "send_compiled_events", "send_compiled_events__"),
    ("make_send_ajax_get_content", ("demo/table", PAGE, handler), "send_ajax_get_content", "send_ajax_get_content__"),
    ("make_send_ajax_post_content", ("demo/table", PAGE, handler), "send_ajax_post_content",
     "send_ajax_post_content__"),
    ("make_process_page_form", ("demo/table", PAGE), "process_page_form", "process_page_form__"),
]
IDS = [f[0] for f in FACTORIES]


@pytest.mark.parametrize("factory, args, local, prefix", FACTORIES, ids=IDS)
def test_endpoint_is_a_fresh_coroutine_function_named_after_the_path(factory, args, local, prefix):
    make = getattr(Web, factory)
    endpoint = make(*args)
    assert endpoint.__name__ == prefix + "demo_table"
    assert endpoint.__qualname__ == f"Web.{factory}.<locals>.{local}"
    assert endpoint.__doc__ is None
    assert inspect.iscoroutinefunction(endpoint)
    assert make(*args) is not endpoint


@pytest.mark.parametrize("factory, args, local, prefix", FACTORIES, ids=IDS)
@pytest.mark.parametrize("path, suffix", [("/x/", "_x_"), ("", ""), ("user/find", "user_find"), ("key", "key")])
def test_route_name_replaces_every_slash(factory, args, local, prefix, path, suffix):
    endpoint = getattr(Web, factory)(path, *args[1:])
    assert endpoint.__name__ == prefix + suffix


@pytest.mark.parametrize("factory, args, local, prefix", FACTORIES, ids=IDS)
def test_endpoint_signature_asks_the_framework_for_request_and_response(factory, args, local, prefix):
    endpoint = getattr(Web, factory)(*args)
    sig = inspect.signature(endpoint)
    expected = ["request"] if factory == "make_process_page_form" else ["request", "response"]
    assert list(sig.parameters) == expected
    for p in sig.parameters.values():
        assert p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert p.default is inspect.Parameter.empty
    # Text annotations resolve in the module the endpoint comes from.
    import typing
    hints = typing.get_type_hints(endpoint)
    assert hints["request"] is Request
    if "response" in expected:
        assert hints["response"] is Response


def test_factory_signatures():
    assert str(inspect.signature(Web.make_send_content)) == (
        "(page_path: 'str', page: 'AsyncPage', cookie_keys: 'List[str]', "
        "aggregation_rule: 'AggregationRuleType' = None, cookie_options: 'Optional[Dict[str, Any]]' = None, "
        "error_logger: 'Optional[logging.Logger]' = None, log_handler_errors: 'bool' = True)")
    assert inspect.signature(Web.make_send_compiled_events) == inspect.signature(Web.make_send_content)
    assert list(inspect.signature(Web.make_send_ajax_get_content).parameters) == [
        "ajax_get_path", "page", "handler", "aggregation_rule", "error_logger", "log_handler_errors"]
    assert list(inspect.signature(Web.make_send_ajax_post_content).parameters) == [
        "ajax_post_path", "page", "handler", "aggregation_rule", "error_logger", "log_handler_errors"]
    form = inspect.signature(Web.make_process_page_form).parameters
    assert list(form) == ["page_path", "page", "aggregation_rule", "admin_subdomain", "disable_serving",
                          "serving_url", "error_logger", "log_handler_errors"]
    assert (form["admin_subdomain"].default, form["disable_serving"].default, form["serving_url"].default) == (
        "/", True, None)


def test_factories_are_class_methods_in_class_body_order():
    names = [n for n in Web.__dict__ if n.startswith("make_") and "typed" not in n]
    assert names == ["make_send_content", "make_send_compiled_events", "make_send_ajax_post_content",
                     "make_send_ajax_get_content", "make_process_page_form"]
    for n in names:
        assert isinstance(Web.__dict__[n], classmethod)


def _type_error(arg, expected, got):
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"


class Text(str):
    pass


@pytest.mark.parametrize("call, message", [
    (lambda: Web.make_send_content(1, PAGE, []), _type_error("page_path", "str", "int")),
    (lambda: Web.make_send_content(Text("a"), PAGE, []), _type_error("page_path", "str", "Text")),
    (lambda: Web.make_send_content("a", PAGE, ("x",)), _type_error("cookie_keys", "list", "tuple")),
    (lambda: Web.make_send_content("a", PAGE, None), _type_error("cookie_keys", "list", "NoneType")),
    (lambda: Web.make_send_content("a", PAGE, [], cookie_options=[]), _type_error("cookie_options", "dict", "list")),
    (lambda: Web.make_send_compiled_events(None, PAGE, []), _type_error("page_path", "str", "NoneType")),
    (lambda: Web.make_send_compiled_events("a", PAGE, [], None, "x"), _type_error("cookie_options", "dict", "str")),
    (lambda: Web.make_send_ajax_get_content(b"k", PAGE, handler), _type_error("ajax_get_path", "str", "bytes")),
    (lambda: Web.make_send_ajax_post_content(3, PAGE, handler), _type_error("ajax_post_path", "str", "int")),
    (lambda: Web.make_process_page_form(1, PAGE), _type_error("page_path", "str", "int")),
    (lambda: Web.make_process_page_form("a", PAGE, admin_subdomain=None),
     _type_error("admin_subdomain", "str", "NoneType")),
    (lambda: Web.make_process_page_form("a", PAGE, serving_url=5), _type_error("serving_url", "str", "int")),
], ids=lambda v: v if isinstance(v, str) else "")
def test_argument_type_errors(call, message):
    with pytest.raises(TypeError) as ei:
        call()
    assert str(ei.value) == message


@pytest.mark.parametrize("call", [
    lambda: Web.make_send_content("a", PAGE),
    lambda: Web.make_send_content("a", PAGE, [], None, None, None, True, "extra"),
    lambda: Web.make_send_compiled_events(page_path="a", page=PAGE),
    lambda: Web.make_send_ajax_get_content("a", PAGE),
    lambda: Web.make_send_ajax_get_content("a", PAGE, handler, None, None, True, "extra"),
    lambda: Web.make_send_ajax_post_content("a", handler=handler),
    lambda: Web.make_process_page_form("a"),
    lambda: Web.make_process_page_form("a", PAGE, None, "/", True, None, None, True, "extra"),
    lambda: Web.make_send_content("a", PAGE, [], colour="red"),
])
def test_argument_count_errors(call):
    with pytest.raises(TypeError):
        call()


def test_all_arguments_by_keyword_and_none_where_optional():
    logger = logging.getLogger("t")
    assert Web.make_send_content(page_path="p", page=PAGE, cookie_keys=["a"], aggregation_rule="by_underscore",
                                 cookie_options=None, error_logger=logger, log_handler_errors=0)
    assert Web.make_send_ajax_post_content(ajax_post_path="k", page=None, handler=None)
    assert Web.make_process_page_form(page_path="p", page=PAGE, aggregation_rule=None, admin_subdomain="/a/",
                                      disable_serving=[], serving_url="", error_logger=None, log_handler_errors=1)
    # Page, handler and aggregation rule are not checked when the factory runs.
    assert Web.make_send_ajax_get_content("k", 1, 2, aggregation_rule="unknown")

