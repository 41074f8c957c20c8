"""Style records of cards: CSS properties named in camelCase, as the browser
front end applies them ("maxWidth", "backgroundColor", ...)."""
try:  # the form pydantic can describe on every supported interpreter
    from typing_extensions import TypedDict
except ImportError:  # pragma: no cover
    from typing import TypedDict

__all__ = ["CSSProperties"]


class CSSProperties(TypedDict, total=False):
    """CSS properties of one element; ``CSSProperties()`` is the empty style.

    Every key is optional and values are CSS texts or numbers, as written in
    the front end's style objects. The keys below are the common ones; any
    other camelCase property passes through unchanged.
    """

    display: str
    position: str
    width: "str | int"
    height: "str | int"
    minWidth: "str | int"
    maxWidth: "str | int"
    minHeight: "str | int"
    maxHeight: "str | int"
    margin: "str | int"
    padding: "str | int"
    gap: "str | int"
    color: str
    backgroundColor: str
    border: str
    borderRadius: "str | int"
    boxShadow: str
    fontSize: "str | int"
    fontWeight: "str | int"
    textAlign: str
    opacity: "str | float"
    cursor: str
