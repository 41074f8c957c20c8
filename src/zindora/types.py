"""Typed-parameter markers for page callables."""
import inspect
from typing import Any, Optional


class RawQexField:
    """A form field taken unchanged, optionally under another name."""

    def __init__(self, alias: Optional[str] = None):
        self.alias = alias


class ParsedQexField:
    """A value parsed by the page card of the same name."""


def get_rich_signature(fn):
    sig = inspect.signature(fn)
    return sig, False, False
