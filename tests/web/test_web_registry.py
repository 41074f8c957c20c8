"""The page registry: pages and aliases, page paths, AJAX maps, IO cards."""
import dataclasses
from typing import List, Optional

import pytest

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclasses.dataclass
class LogCard(Card):
    name: Optional[str] = None
    use_socketio_support: bool = True
    lines: List[str] = dataclasses.field(default_factory=list)

    def get_supported_events(self):
        return ["alert", "push"]


class SavePage(AsyncPage):
    ajax_post = {"save": "save"}
    ajax_get = {"load": "load"}

    async def save(self, **data):
        return "saved"

    async def load(self, **data):
        return "loaded"


class OtherPage(AsyncPage):
    ajax_post = {"save": "save", "drop": "drop"}

    async def save(self, **data):
        return "other"

    async def drop(self, **data):
        return "dropped"


class IOPage(AsyncPage):
    def __init__(self, cards):
        super().__init__()
        self.cards = cards

    def get_io_cards(self):
        return iter(self.cards)


def test_perform_redirects_splits_pages_and_aliases_in_order():
    a, b = AsyncPage(), AsyncPage()
    pages, aliases = Web._perform_redirects({"/x": "/a", "/a": a, "/y": "/a", "/b": b, "/z": "/missing"})
    assert list(pages.items()) == [("/a", a), ("/b", b)]
    assert aliases == {"/a": ["/x", "/y"], "/missing": ["/z"]}
    assert list(aliases) == ["/a", "/missing"]


def test_perform_redirects_text_subclass_is_an_alias_and_anything_else_a_page():
    class Path(str):
        pass

    pages, aliases = Web._perform_redirects({"/x": Path("/a"), "/n": 3, "/none": None})
    assert pages == {"/n": 3, "/none": None}
    assert aliases == {"/a": ["/x"]}


@pytest.mark.parametrize("pages", [None, [], type("D", (dict,), {})()])
def test_perform_redirects_requires_a_dict(pages):
    with pytest.raises(TypeError, match="^Argument 'pages' has incorrect type"):
        Web._perform_redirects(pages)


def test_page_paths_is_the_path_then_its_aliases_in_a_fresh_list():
    web = Web({"/a": AsyncPage(), "/x": "/a", "/y": "/a", "/b": AsyncPage()}, disable_serving=True)
    paths = web._page_paths("/a")
    assert paths == ["/a", "/x", "/y"]
    paths.append("/zzz")
    assert web._page_paths("/a") == ["/a", "/x", "/y"]
    assert web.aliases == {"/a": ["/x", "/y"]}
    assert web._page_paths("/b") == ["/b"]
    with pytest.raises(TypeError, match="^Argument 'page_path' has incorrect type"):
        web._page_paths(None)


def test_collect_ajax_merges_bound_methods_per_method():
    p = SavePage()
    merged = Web._collect_ajax({"/p": p})
    assert list(merged) == ["save"] and merged["save"].__self__ is p
    assert list(Web._collect_ajax({"/p": p}, method="GET")) == ["load"]
    # Anything but exactly "POST" reads ajax_get.
    assert list(Web._collect_ajax({"/p": p}, method="post")) == ["load"]


def test_collect_ajax_duplicate_keys_raise_with_the_set():
    with pytest.raises(ValueError) as info:
        Web._collect_ajax({"/p": SavePage(), "/o": OtherPage()})
    assert str(info.value) == "Duplicate AJAX members found: {'save'}"


def test_collect_ajax_same_page_under_two_keys_is_two_pages():
    p = SavePage()
    with pytest.raises(ValueError, match=r"^Duplicate AJAX members found: \{'save'\}$"):
        Web._collect_ajax({"/p": p, "/q": p})


def test_collect_ajax_allowed_duplicates_take_the_later_handler_at_the_first_position():
    first, later = SavePage(), OtherPage()
    merged = Web._collect_ajax({"/p": first, "/o": later}, allow_ajax_duplicates=True)
    assert list(merged) == ["save", "drop"]
    assert merged["save"].__self__ is later


def test_collect_io_cards_tags_copies_and_leaves_the_originals():
    shared = LogCard("log")
    class PageA(IOPage):
        pass
    class PageB(IOPage):
        pass
    cards = Web._collect_io_cards({"/a": PageA([shared]), "/b": PageB([shared, LogCard("other")])})
    assert [c.name for c in cards] == ["log", "log", "other"]
    assert [c._Web__page_name for c in cards] == ["PageA", "PageB", "PageB"]
    assert cards[0] is not shared and cards[0] is not cards[1]
    assert not hasattr(shared, "_Web__page_name")
    shared.lines.append("x")
    assert cards[0].lines == []


def test_empty_pages_give_empty_registry():
    web = Web({}, disable_serving=True)
    assert (web.pages, web.aliases, web.ajax_post, web.ajax_get, web.io_cards) == ({}, {}, {}, {}, [])


def test_missing_page_protocol_passes_the_attribute_error():
    with pytest.raises(AttributeError):
        Web._collect_ajax({"/p": object()})
    with pytest.raises(AttributeError):
        Web._collect_io_cards({"/p": object()})
