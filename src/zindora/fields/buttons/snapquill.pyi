# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from dataclasses import dataclass
from typing import Literal
from typing import Optional
from zindora.fields.card import Card
from zindora.fields.style import CSSProperties

@dataclass
class ClipboardButtonCard(Card):
    """Represents a UI card displaying a button that copies a value to the clipboard.
    Typically rendered in the frontend as an interactive 'Copy' card.
    The frontend consumes these fields to control the card's appearance,
    content, and clipboard functionality.

    Attributes:
        name (str):
            Unique identifier for the card or button. Required.
            Used in the frontend to bind the button and for identification.

        title (str):
            Main label displayed on the card or button. Required.
            Rendered as the visible caption or prompt on the card.

        value (Optional[str]):
            Text copied to the clipboard when the button is clicked. Optional, defaults to None (no value copied).
            When empty or None, the copy action is disabled or has no effect.

        icon_url (Optional[str]):
            URL of the icon image displayed on the button. Optional.
            No icon is rendered when None or not provided.

        icon_position (Literal["start", "end"]):
            Placement of the icon relative to the button text.
            Accepts "start" (icon before text) or "end" (icon after text). Defaults to "start".

        sx (CSSProperties):
            Optional dictionary of CSS style properties applied to the card or button.
            Customizes its appearance (e.g. width, colors, border radius).
            Defaults to an empty style with no overrides.

    Example:
        >>> card = ClipboardButtonCard(
        ...     name="walletId",
        ...     title="Copy Wallet ID",
        ...     value="0x3f5C...9aB2",
        ...     icon_url="https://cdn.jsdelivr.net/npm/lucide-static@0.460.0/icons/copy.svg",
        ...     icon_position="end",
        ...     sx={"maxWidth": "280px", "backgroundColor": "#f0f0f0"},
        ... )
    """
    name: str
    title: str
    value: Optional[str] = ...
    icon_url: Optional[str] = ...
    icon_position: Literal['start', 'end'] = ...
    sx: CSSProperties = ...
