"""The page stand-in: what the web application and the card debug page rely on."""
import asyncio
import dataclasses
from typing import Optional


from zindora.async_page import AsyncPage
from zindora.fields.card import Card


@dataclasses.dataclass
class Note(Card):
    name: Optional[str] = None
    text: str = ""
    use_socketio_support: bool = False


@dataclasses.dataclass
class Group(Card):
    notes: list = dataclasses.field(default_factory=list)

    def children(self):
        return [self] + self.notes


def test_subclass_constructor_with_only_self_and_fields_set_later():
    class DebugPage(AsyncPage):
        def __init__(self):
            super().__init__()
            self.fields = Note("n")

    page = DebugPage()
    assert page.fields == Note("n")
    assert (page.io, page.cache, page.broker) == (None, None, None)
    assert not page.is_compiled and not page.is_typed


def test_fields_absent_until_given():
    assert not hasattr(AsyncPage(), "fields")
    assert AsyncPage(None).fields is None


def test_declared_ajax_methods_are_bound_to_the_page():
    class P(AsyncPage):
        ajax_post = {"save": "save"}
        ajax_get = {"load": lambda self, **kw: self}

        async def save(self, **data):
            return data

    extra = object()
    page = P(ajax_post={"extra": extra})
    assert page.ajax_post["save"].__self__ is page and page.ajax_post["extra"] is extra
    assert page.ajax_get["load"]() is page
    assert asyncio.run(page.ajax_post["save"](a=1)) == {"a": 1}
    assert P.ajax_post == {"save": "save"}


def test_io_cards_are_the_cards_with_a_real_time_flag():
    live, quiet = Note("live", use_socketio_support=True), Note("quiet")
    page = AsyncPage(Group([live, quiet]))
    assert list(page.get_io_cards()) == [live]
    assert list(AsyncPage().get_io_cards()) == []


def test_content_and_compilation():
    page = AsyncPage(Note("n", "hi"))
    content = asyncio.run(page.get_content(request=None, response=None))
    assert content == {"card": "Note", "data": {"name": "n", "text": "hi", "useSocketioSupport": False}}
    assert page.compile(level="fields").compiled_content == content
    assert page.compile(level="data").compiled_content == content["data"]
    none = page.compile(level="none")
    assert none.compiled_content is None and none.compiled_components == {}
    assert asyncio.run(page.get_compiled_events()) == []
    assert asyncio.run(page.process(a=1)) == "/"
