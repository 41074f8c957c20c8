"""Web.__init__: checks, start-up report, card flags, stored settings; and
Web.handle_cookies."""
import dataclasses
import inspect
import logging
import os
from collections import OrderedDict
from typing import Optional

import pytest

import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclasses.dataclass
class EventCard(Card):
    name: Optional[str] = None
    use_socketio_support: bool = False
    use_centrifuge_support: bool = False
    centrifuge_channel: Optional[str] = None

    def get_supported_events(self):
        return ["alert", "push"]


@dataclasses.dataclass
class Holder(Card):
    cards: list = dataclasses.field(default_factory=list)

    def children(self):
        return [self] + list(self.cards)


class PageA(AsyncPage):
    def __init__(self, *cards, post=(), get=()):
        super().__init__(Holder(list(cards)))
        self.ajax_post = {k: self.handler for k in post}
        self.ajax_get = {k: self.handler for k in get}

    async def handler(self, **data):
        return data

    def get_io_cards(self):
        return [c for c in self.fields.cards if isinstance(c, EventCard)]


class PageB(PageA):
    pass


@pytest.fixture
def no_download(monkeypatch):
    calls = []
    monkeypatch.setattr(Web, "download_static_files", lambda self: calls.append(self))
    return calls


def build(capsys, *args, **kwargs):
    web = Web(*args, **kwargs)
    out, err = capsys.readouterr()
    return web, out.splitlines(), err.splitlines()


def test_signature_of_the_constructor():
    sig = inspect.signature(Web.__init__)
    assert list(sig.parameters) == [
        "self", "pages", "name", "aggregation_rule", "assets_path", "enable_cors", "cookie_keys",
        "cookie_options", "admin_subdomain", "cors_origins", "use_socketio_support", "use_centrifuge_support",
        "centrifuge_url", "centrifuge_api_key", "centrifuge_hmac_secret", "centrifuge_sub_fn",
        "disable_serving", "serving_url", "allow_ajax_duplicates", "error_logger", "log_handler_errors"]
    assert sig.parameters["pages"].default is inspect.Parameter.empty
    assert sig.parameters["name"].default == "HolvaneWebDemo"
    assert sig.parameters["aggregation_rule"].default == "by_underscore"
    assert sig.parameters["admin_subdomain"].default == "/"
    assert sig.parameters["log_handler_errors"].default is True
    assert sig.parameters["centrifuge_sub_fn"].annotation == "Optional[Callable[[dict], str]]"
    assert sig.return_annotation is inspect.Signature.empty


def test_all_twenty_parameters_by_position(no_download, capsys):
    logger = logging.getLogger("test.web.positional")
    sub_fn = lambda cookies: "s"
    web, _, _ = build(capsys, {}, "App", None, None, 1, ["k"], {"secure": True}, "/adm/", ["http://o"],
                      0, 1, "http://c", "key", "secret", sub_fn, 0, None, 1, logger, 0)
    assert (web.name, web.aggregation_rule, web.enable_cors, web.cookie_keys) == ("App", None, True, ["k"])
    assert web.cookie_options == {"samesite": None, "secure": True}
    assert (web.admin_subdomain, web.cors_origins) == ("/adm/", ["http://o"])
    assert (web.use_socketio_support, web.use_centrifuge_support) == (False, True)
    assert (web.centrifuge_url, web.centrifuge_api_key, web.centrifuge_hmac_secret) == ("http://c", "key", "secret")
    assert web.centrifuge_sub_fn is sub_fn
    assert (web.disable_serving, web.error_logger, web.log_handler_errors) == (False, logger, False)
    assert len(no_download) == 1


def test_defaults_after_construction(no_download, capsys):
    web, out, err = build(capsys, {})
    assert list(vars(web)) == [
        "admin_subdomain", "name", "pages", "aliases", "ajax_post", "ajax_get", "io_cards", "aggregation_rule",
        "use_socketio_support", "use_centrifuge_support", "centrifuge_url", "centrifuge_api_key",
        "centrifuge_hmac_secret", "cookie_keys", "cookie_options", "centrifuge_sub_fn", "cors_origins",
        "enable_cors", "assets_path", "static_path", "storage", "disable_serving", "serving_url",
        "error_logger", "log_handler_errors"]
    assert web.name == "HolvaneWebDemo" and web.aggregation_rule == "by_underscore"
    assert web.cookie_keys == [] and web.cors_origins == [] and web.storage == {}
    assert web.cookie_options == {"samesite": None}
    assert web.error_logger is logging.getLogger("zindora.velmoor")
    assert web.log_handler_errors is True and web.disable_serving is False
    assert web.static_path == os.path.join(os.path.dirname(velmoor.__file__), "build")
    assert err == ["Registered Ajax:", "Registered IO events:"]
    assert out == []
    assert no_download == [web]


def test_defaults_are_fresh_per_instance_and_given_lists_are_kept(capsys):
    keys, origins = ["a"], ["http://o"]
    a = Web({}, disable_serving=True, cookie_keys=keys, cors_origins=origins)
    b = Web({}, disable_serving=True)
    c = Web({}, disable_serving=True)
    assert a.cookie_keys is keys and a.cors_origins is origins
    assert b.cookie_keys is not c.cookie_keys and b.cookie_options is not c.cookie_options
    assert b.storage is not c.storage and b.cors_origins is not c.cors_origins


@pytest.mark.parametrize("kwargs, arg, expected, got", [
    ({"pages": None}, "pages", "dict", "NoneType"),
    ({"pages": OrderedDict()}, "pages", "dict", "collections.OrderedDict"),
    ({"pages": {}, "name": None}, "name", "str", "NoneType"),
    ({"pages": {}, "admin_subdomain": None}, "admin_subdomain", "str", "NoneType"),
    ({"pages": {}, "cookie_keys": type("L", (list,), {})()}, "cookie_keys", "list", "L"),
    ({"pages": {}, "cookie_options": []}, "cookie_options", "dict", "list"),
    ({"pages": {}, "cors_origins": ("a",)}, "cors_origins", "list", "tuple"),
    ({"pages": {}, "serving_url": 1}, "serving_url", "str", "int"),
    ({"pages": {}, "centrifuge_hmac_secret": b"k"}, "centrifuge_hmac_secret", "str", "bytes"),
])
def test_declared_types_are_enforced_before_anything_runs(capsys, kwargs, arg, expected, got):
    with pytest.raises(TypeError) as info:
        Web(disable_serving=True, **kwargs)
    assert str(info.value) == f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
    assert capsys.readouterr() == ("", "")


def test_missing_pages_and_too_many_positionals_are_type_errors():
    with pytest.raises(TypeError):
        Web()
    with pytest.raises(TypeError):
        Web({}, *range(20))


@pytest.mark.parametrize("prefix, ok", [
    ("/", True), ("/admin/", True), ("", False), ("admin/", False), ("/admin", False), ("admin", False)])
def test_admin_subdomain_must_start_and_end_with_slash(capsys, prefix, ok):
    if ok:
        assert Web({}, admin_subdomain=prefix, disable_serving=True).admin_subdomain == prefix
        return
    with pytest.raises(RuntimeError) as info:
        Web({}, admin_subdomain=prefix, disable_serving=True)
    assert str(info.value) == "Admin subdomain must ends with /"
    assert capsys.readouterr() == ("", "")


def test_report_lists_ajax_keys_and_io_channels_with_duplicate_warning(capsys):
    pages = {
        "/a": PageA(EventCard("log", use_socketio_support=True), post=["save", "load"], get=["list"]),
        "/b": PageB(EventCard("log", use_socketio_support=True), EventCard(None), get=["find"]),
        "/c": "/a",
    }
    web, out, err = build(capsys, pages, disable_serving=True, serving_url="http://s")
    assert err == [
        "Registered Ajax:",
        "(POST) save",
        "(POST) load",
        "(GET) list",
        "(GET) find",
        "Registered IO events:",
        "(IO) qexalert_log",
        "(IO) qexpush_log",
        "WARNING: Duplicate IO card name: log; Page: PageB",
        "(IO) qexalert_log",
        "(IO) qexpush_log",
        "(IO) qexalert_None",
        "(IO) qexpush_None",
    ]
    assert out == []
    assert web.aliases == {"/a": ["/c"]}


def test_duplicate_ajax_fails_before_any_report_line(capsys):
    pages = {"/a": PageA(post=["save"]), "/b": PageB(post=["save"])}
    with pytest.raises(ValueError, match=r"^Duplicate AJAX members found: \{'save'\}$"):
        Web(pages, disable_serving=True)
    assert capsys.readouterr() == ("", "")


def test_io_card_without_name_is_an_attribute_error(capsys):
    class Bare:
        def copy(self):
            return Bare()

    class P(AsyncPage):
        def get_io_cards(self):
            return [Bare()]

    with pytest.raises(AttributeError):
        Web({"/": P()}, disable_serving=True)


def test_both_transports_fail_after_both_reports(capsys):
    with pytest.raises(RuntimeError) as info:
        Web({"/a": PageA(post=["x"])}, use_socketio_support=True, use_centrifuge_support=True,
            disable_serving=True)
    assert str(info.value) == "Use either Centrifuge or Socketio"
    assert capsys.readouterr().err.splitlines() == ["Registered Ajax:", "(POST) x", "Registered IO events:"]


@pytest.mark.parametrize("card, message", [
    (EventCard("c1", use_socketio_support=True, use_centrifuge_support=True),
     "Card 'c1' on page PageA: enable only ONE of use_socketio_support / use_centrifuge_support"),
    (EventCard(None, use_socketio_support=True, use_centrifuge_support=True),
     "Card 'None' on page PageA: enable only ONE of use_socketio_support / use_centrifuge_support"),
    (EventCard("c2", centrifuge_channel=""),
     "Card 'c2' on page PageA: centrifuge_channel can be set only when use_centrifuge_support=True"),
    (EventCard("c3", use_socketio_support=True, centrifuge_channel="room"),
     "Card 'c3' on page PageA: centrifuge_channel can be set only when use_centrifuge_support=True"),
])
def test_card_flag_errors_name_the_card_and_page(capsys, card, message):
    with pytest.raises(RuntimeError) as info:
        Web({"/a": PageA(), "/b": PageA(card)}, disable_serving=True)
    assert str(info.value) == message


@pytest.mark.parametrize("card", [
    EventCard("ok", use_centrifuge_support=True, centrifuge_channel="room"),
    EventCard("ok", use_socketio_support=True, centrifuge_channel=None),
    EventCard("ok", use_centrifuge_support=True),
])
def test_card_flags_judged_alone_not_against_the_application(card):
    Web({"/a": PageA(card)}, use_socketio_support=True, disable_serving=True)


class Plain:
    """A card-like object without a name: its text stands for it."""

    def __init__(self, **flags):
        self.__dict__.update(flags)
        self.str_calls = 0

    def __str__(self):
        self.str_calls += 1
        return "plain-card"


class Named(Plain):
    def __init__(self, name, **flags):
        super().__init__(**flags)
        self.name = name


class RootOf:
    def __init__(self, *cards):
        self.cards = list(cards)

    def children(self):
        return self.cards


class Bag(AsyncPage):
    def __init__(self, root):
        super().__init__(root)

    def get_io_cards(self):
        return []


def test_card_without_name_uses_its_text_and_missing_flags_count_false():
    card = Plain(use_socketio_support=1, use_centrifuge_support="yes")
    with pytest.raises(RuntimeError, match="^Card 'plain-card' on page Bag: enable only ONE"):
        Web({"/": Bag(RootOf(Plain(), card))}, disable_serving=True)


def test_every_card_text_is_computed_once():
    cards = [Named("a"), Named("b"), Plain()]
    Web({"/": Bag(RootOf(*cards))}, disable_serving=True)
    assert [c.str_calls for c in cards] == [1, 1, 1]


class TextName(str):
    pass


@pytest.mark.parametrize("name, got", [(3, "int"), (TextName("x"), "TextName"), (b"x", "bytes")])
def test_card_name_must_be_none_or_exact_text(name, got):
    with pytest.raises(TypeError) as info:
        Web({"/": Bag(RootOf(Named(name)))}, disable_serving=True)
    assert str(info.value) == f"Expected str, got {got}"


@pytest.mark.parametrize("page", [AsyncPage(), Bag(object()), Bag(None)])
def test_pages_without_a_walkable_root_card_are_skipped(page):
    Web({"/": page}, disable_serving=True)


def test_card_attribute_errors_other_than_missing_pass_through():
    class Broken(Plain):
        @property
        def use_socketio_support(self):
            raise KeyError("boom")

    with pytest.raises(KeyError):
        Web({"/": Bag(RootOf(Broken()))}, disable_serving=True)


@pytest.mark.parametrize("given, expected", [
    (None, {"samesite": None}),
    ({"secure": True}, {"samesite": None, "secure": True}),
    ({"httponly": True, "samesite": "lax"}, {"samesite": "lax", "httponly": True}),
])
def test_cookie_options_merge_over_samesite_none(given, expected):
    snapshot = dict(given) if given is not None else None
    web = Web({}, cookie_options=given, disable_serving=True)
    assert web.cookie_options == expected and list(web.cookie_options)[0] == "samesite"
    assert web.cookie_options is not given
    assert given == snapshot


def test_assets_path_notice_prints_the_absolute_path(capsys):
    _, out, _ = build(capsys, {}, assets_path="some/assets", disable_serving=True, serving_url="http://s")
    assert out == ["Assets path:  " + os.path.abspath("some/assets")]


@pytest.mark.parametrize("serving_url, notice", [(None, True), ("http://serve", False)])
def test_disabled_serving_skips_download_and_notices_missing_address(no_download, capsys, serving_url, notice):
    web, out, _ = build(capsys, {}, disable_serving=True, serving_url=serving_url)
    assert no_download == []
    assert out == (["ATTENTION, form submission will be disabled!"] if notice else [])
    assert web.serving_url == serving_url


def test_bool_settings_store_truth_values():
    web = Web({}, enable_cors="yes", use_socketio_support=[1], disable_serving=2, allow_ajax_duplicates=None,
              log_handler_errors=0)
    assert (web.enable_cors, web.use_socketio_support, web.disable_serving, web.log_handler_errors) == (
        True, True, True, False)


def test_reports_go_to_the_streams_in_force(monkeypatch, capsys):
    import io
    import sys
    err, out = io.StringIO(), io.StringIO()
    monkeypatch.setattr(sys, "stderr", err)
    monkeypatch.setattr(sys, "stdout", out)
    Web({}, disable_serving=True)
    assert err.getvalue() == "Registered Ajax:\nRegistered IO events:\n"
    assert out.getvalue() == "ATTENTION, form submission will be disabled!\n"


def test_handle_cookies_returns_a_new_dict_of_its_keywords():
    web = Web({}, disable_serving=True)
    assert web.handle_cookies() == {}
    data = {"a": 1, "b": [2]}
    result = web.handle_cookies(**data)
    assert result == data and result is not data
    with pytest.raises(TypeError):
        web.handle_cookies(1)
    sig = inspect.signature(Web.handle_cookies)
    assert str(sig) == "(self, **data: 'Any') -> 'Dict[str, Any]'"
