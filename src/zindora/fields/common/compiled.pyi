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
    name: str
    fields: Card
    _compiled_content: Optional[CardCompilation] = ...
    def __post_init__(self) -> None: ...
    def generate(self) -> Dict[str, Any]: ...
    def compile(self) -> CardCompilation: ...
    def children(self) -> List[Card]: ...
