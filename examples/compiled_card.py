"""A card class compiled by @qexcompile: each instance is sent as a JSON Patch
against one base document, computed when the class is defined.

    .venv/bin/python examples/compiled_card.py [out]   # also writes out/content.json
"""
import json
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Type

from zindora.async_page import AsyncPage
from zindora.fields.card import Card, qexcompile
from zindora.fields.common.glosset import HTMLEmbedCard
from zindora.velmoor import Web


@qexcompile
class Banner(HTMLEmbedCard):
    def __init__(self, name): super().__init__(name, "<p>Welcome!</p>")


class BannerPage(AsyncPage):
    is_compiled = True  # GET /api/compiled/events/ answers the patches

    def __init__(self) -> None:
        super().__init__(Banner("top"))


def own_record() -> Type[Card]:
    """A record class derived from Card: not built on a concrete card."""
    @dataclass
    class Note(Card):
        text: str = ""
        name: str = "note"
    return Note


def record_subclass() -> Type[Card]:
    """A record subclass of a concrete card: its constructor takes every field."""
    @dataclass
    class Notice(HTMLEmbedCard):
        html: str = "<p>Notice</p>"
    return Notice


def main(out: Path) -> None:
    print("document:", json.dumps(Banner("top").generate()))
    for make in (own_record, record_subclass):
        try:
            qexcompile(make())
        except RuntimeError as exc:
            print(f"refused {make.__name__}: {exc}")
    # content.json: every page's compiled content and the base documents.
    Web({"": BannerPage()}).compile(out)
    print("wrote", out / "content.json")


if __name__ == "__main__":
    main(Path(sys.argv[1] if len(sys.argv) > 1 else "out"))
