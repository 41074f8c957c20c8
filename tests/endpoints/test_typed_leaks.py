"""Calling the typed endpoints and card parsers many times keeps no
references to what they were given."""
import dataclasses
import gc
import sys

import pytest
from fastapi import Response
from starlette.requests import Request

import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import InputCard
from zindora.types import RawQexField

Web = velmoor.Web


@dataclasses.dataclass
class WordsCard(InputCard):
    name: str = "words"

    def parse(self, data: str) -> list:
        return data.split()


class LoopPage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(WordsCard())

    async def get_content(self, theme: str = "light"):
        return theme

    async def send(self, words: list = None, code: str = RawQexField("c")):
        return len(words)

    async def process(self, words: list = None):
        return "/done"

    async def broken(self, code: str = RawQexField("c")):
        raise ValueError(code)


async def test_typed_endpoints_keep_no_references():
    page = LoopPage()
    content = Web.make_send_content_typed("p", page, ["theme"])
    send = Web.make_send_ajax_post_content_typed("s", page, page.send)
    broken = Web.make_send_ajax_post_content_typed("b", page, page.broken)
    form = Web.make_process_page_form_typed("p", page, disable_serving=False)
    parser = send.__signature__.parameters["words"].default.dependency
    request = Request({"type": "http", "method": "POST", "headers": []})
    # built at run time, so they are neither interned nor immortal
    theme, words, text = "".join(["da", "rk"]), ["a", "b"], " ".join(["a", "b"])

    async def once():
        response = Response()
        assert await content(request=request, response=response, theme=theme) == theme
        assert await send(request=request, response=response, words=words, code=theme) == 2
        assert (await form(request=request, response=response, words=words)).status_code == 303
        assert await parser(words=text) == ["a", "b"]
        with pytest.raises(ValueError):
            await broken(request=request, response=response, code=theme)

    watched = (page, page.fields, request, theme, words, text)
    for _ in range(200):
        await once()
    gc.collect()
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(2000):
        await once()
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before
