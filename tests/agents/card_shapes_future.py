"""Card classes whose annotations are texts (postponed evaluation), with types
quoted once more, plain records and defaults that are cards."""
from __future__ import annotations

from dataclasses import dataclass, field
from typing import List, Optional

from dataclasses_jsonschema import JsonSchemaMixin

from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard


@dataclass
class Framed(Card):
    """A box named by a quoted type, and a list of them."""

    box: 'BoxCard'
    title: str = ""
    more: List['BoxCard'] = field(default_factory=list)


@dataclass
class Size(JsonSchemaMixin):
    """A plain record of the schema library."""

    width: int = 0
    height: int = 0


@dataclass
class Sized(Card):
    """A card with a plain record, given by default."""

    size: Size = field(default_factory=Size)
    label: Optional['Label'] = None


@dataclass
class Label(Card):
    """A label card, declared after the card that names it."""

    text: str = ""


@dataclass
class Tree(Card):
    """Nodes that name their own class as a quoted text."""

    label: str = ""
    kids: List['Tree'] = field(default_factory=list)
