"""Leak check of the clipboard button: building cards with their fresh style
and writing their documents leaves reference counts and memory steady."""
import pytest

from zindora.fields.buttons.snapquill import ClipboardButtonCard
from zindora.fields.style import CSSProperties

from leak_check import assert_steady, repeat

CALLS = 2000

title = "Copy"
sx = CSSProperties(maxWidth="280px")
card = ClipboardButtonCard("c", title, "v", sx=sx)

OPERATIONS = {
    "construct": lambda: ClipboardButtonCard("c", title),
    "generate": lambda: card.generate(),
}


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), [title, sx, card, ClipboardButtonCard, CSSProperties], calls=CALLS)
