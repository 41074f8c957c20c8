"""A page with a form: `process` takes the submitted fields and names the page
to go to next, which the browser is sent to with a 303 redirect.

    .venv/bin/python examples/form_page.py
    curl -i -X POST -d title=Hi -d note__zindora__colour=red http://127.0.0.1:8008/api/process/
"""
import os
from dataclasses import dataclass

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class NoteCard(Card):
    title: str = ""
    colour: str = ""
    name: str = "note"


class NotePage(AsyncPage):
    def __init__(self):
        self.note = NoteCard()
        super().__init__(self.note)

    async def process(self, title="", note=None, **rest):
        # note__zindora__colour=red arrives as note={"__value": None, "colour": "red"}
        self.note.title = str(title)
        if isinstance(note, dict):
            self.note.colour = str(note.get("colour", ""))
        return "/"  # answered with 303 See Other, Location: /


Web({"": NotePage()}).run(host="127.0.0.1", port=int(os.environ.get("PORT", "8008")), debug=False)
