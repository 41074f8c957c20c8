"""Typed-parameter markers, the public signatures of typed page callables,
and the sub-task record of card agents."""
import inspect
from dataclasses import dataclass
from typing import Any, Callable, Optional, Tuple

from dataclasses_jsonschema import JsonSchemaMixin
from fastapi import Request, Response

__all__ = ["RawQexField", "ParsedQexField", "get_rich_signature", "AgentSubTask"]


class RawQexField:
    """Default marker: the parameter is a form field taken unchanged.

    ``default`` is the field's default (``...`` makes it required); ``alias`` is
    the name of the form field when it differs from the parameter's name.
    """

    def __init__(self, default: Any = ..., alias: Optional[str] = None) -> None:
        self.default = default
        self.alias = alias

    def __repr__(self) -> str:
        return f"RawQexField(default={self.default!r}, alias={self.alias!r})"


class ParsedQexField:
    """Default marker: the value is parsed by the page card of the same name."""

    def __repr__(self) -> str:
        return "ParsedQexField()"


_VARIADIC = (inspect.Parameter.VAR_POSITIONAL, inspect.Parameter.VAR_KEYWORD)


def _signature(fn: Callable[..., Any]) -> inspect.Signature:
    # Text annotations resolve in the callable's own module, not the caller's.
    # One that cannot be evaluated stays text.
    try:
        return inspect.signature(fn, eval_str=True)
    except Exception:
        return inspect.signature(fn)


def get_rich_signature(fn: Callable[..., Any]) -> Tuple[inspect.Signature, bool, bool]:
    """Public parameter schema of a page callable for the web framework.

    Returns ``(signature, takes_request, takes_response)``. The signature has no
    variadic parameters and always holds ``request: Request`` and
    ``response: Response`` (put first when the callable does not declare them);
    the two flags say whether the callable itself declares them.
    """
    sig = _signature(fn)
    params = []
    has_request = has_response = False
    for param in sig.parameters.values():
        if param.name == "self" or param.kind in _VARIADIC:
            continue
        if param.kind is inspect.Parameter.POSITIONAL_ONLY:
            # The endpoint passes everything by keyword.
            param = param.replace(kind=inspect.Parameter.POSITIONAL_OR_KEYWORD)
        if param.name == "request":
            has_request = True
            param = param.replace(annotation=Request)
        elif param.name == "response":
            has_response = True
            param = param.replace(annotation=Response)
        params.append(param)
    front = []
    if not has_request:
        front.append(inspect.Parameter("request", inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=Request))
    if not has_response:
        front.append(inspect.Parameter("response", inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=Response))
    public = inspect.Signature(front + params, return_annotation=sig.return_annotation)
    return public, has_request, has_response


# Frozen: a value, so that a set of cards can be answered as a set of sub-tasks.
@dataclass(frozen=True)
class AgentSubTask(JsonSchemaMixin):
    """A card that an agent leaves to a further agent run: which kind of card
    to build and what it should show."""

    card: str
    description: str
