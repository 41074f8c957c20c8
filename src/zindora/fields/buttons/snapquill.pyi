# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from dataclasses import field
from typing import Literal
from typing import Optional
from zindora.fields.card import Card
from zindora.fields.style import CSSProperties

@dataclass
class ClipboardButtonCard(Card):
    name: str
    title: str
    value: Optional[str] = ...
    icon_url: Optional[str] = ...
    icon_position: Literal['start', 'end'] = ...
    sx: CSSProperties = ...
