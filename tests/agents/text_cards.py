"""Cards whose field types are annotation texts, as the shipped card modules
declare them: each text names what this module imports, and nothing else in
the tests needs to import the same names."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional, OrderedDict

from zindora.fields.card import Card, InputCard
from zindora.fields.containers.box import BoxCard

from agent_cards import Headline


@dataclass
class Gallery(Card):
    """Pictures and the cards around them."""

    title: str
    cover: Optional[Card] = None
    grid: List[List[str | Card]] = field(default_factory=list)
    pages: OrderedDict[str, Card] = field(default_factory=dict)
    chapters: Optional[OrderedDict[str, Card]] = None
    form: Optional[InputCard] = None
    hero: Optional[Headline] = None
    size: int = 1


@dataclass
class Caption(Card):
    """Text under a picture."""

    text: str
    size: Optional[int] = None


@dataclass
class Shelf(Card):
    """Boxes on a shelf."""

    featured: Optional[BoxCard] = None
    rows: List[List[BoxCard | str]] = field(default_factory=list)
