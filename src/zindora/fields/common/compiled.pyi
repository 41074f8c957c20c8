# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Any
from typing import Dict
from typing import List
from typing import Optional
from zindora.fields.card import Card
from zindora.fields.card import CardCompilation

@dataclass
class CompiledCard(Card):
    """A card sent as a JSON Patch against the base document of the card it wraps."""
    name: str
    fields: Card
    _compiled_content: Optional[CardCompilation] = ...
    def __post_init__(self) -> None:
        """Compile the wrapped card's document now as the base."""
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def compile(self) -> CardCompilation:
        """The base: the CardCompilation made at construction."""
    def children(self) -> List[Card]:
        """The card and the cards it holds, flattened, as the child lookups walk them."""
