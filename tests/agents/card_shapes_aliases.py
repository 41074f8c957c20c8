"""Cards reached through `type` aliases (Python 3.12 and later)."""
from dataclasses import dataclass
from typing import Optional

from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard

type Boxed = BoxCard
type AnyCard = Card
type Maybe[T] = Optional[T]


@dataclass
class Aliased(Card):
    """A box behind a type alias."""

    box: Optional[Boxed] = None


@dataclass
class AliasedCard(Card):
    """Card itself behind a generic type alias."""

    body: Maybe[AnyCard] = None


type Tree = list[Tree] | BoxCard


@dataclass
class Grown(Card):
    """A box behind a type alias that names itself."""

    tree: Optional[Tree] = None


type Unknown = NotDefinedAnywhere  # noqa: F821 (a NameError once evaluated)


@dataclass
class Unresolved(Card):
    """A field behind a type alias whose value names nothing."""

    part: Optional[Unknown] = None
