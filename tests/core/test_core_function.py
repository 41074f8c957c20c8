"""Native functions as Python sees them: coroutine-function checks, published
signatures, binding, the attributes functools.wraps copies, and a web
framework awaiting one on its event loop."""
import asyncio
import functools
import inspect
import threading
import types
from dataclasses import dataclass
from typing import Any

import pytest

import zindora.fields.card as card_module
from zindora.fields.card import Card, InputCard


@dataclass
class Text(InputCard):
    name: str = "text"


@pytest.mark.parametrize(
    "fn, is_coroutine",
    [
        (InputCard.aparse, True),
        (Card.aparse_all, True),
        (Text().aparse, True),
        (Text().aparse_all, True),
        (InputCard.parse, False),
        (Card.generate, False),
        (Card.redirect_url, False),
        (Card.is_custom_card_type, False),
    ],
)
def test_coroutine_function_checks(fn, is_coroutine):
    assert inspect.iscoroutinefunction(fn) is is_coroutine
    assert asyncio.iscoroutinefunction(fn) is is_coroutine
    assert inspect.isfunction(fn) is False  # a native type, not a Python function
    flags = (fn.__func__ if inspect.ismethod(fn) else fn).__code__.co_flags
    assert bool(flags & inspect.CO_COROUTINE) is is_coroutine


def test_function_attributes():
    fn = InputCard.aparse
    assert fn.__name__ == "aparse"
    assert fn.__qualname__ == "InputCard.aparse"
    assert fn.__module__ == "zindora.fields.card"
    assert fn.__doc__ is None
    assert fn.__defaults__ is None and fn.__kwdefaults__ is None
    assert fn.__globals__ is vars(card_module)
    assert isinstance(fn.__code__, types.CodeType)
    assert fn.__annotations__ == {"data": "Any", "return": "Any"}
    assert isinstance(fn.__signature__, inspect.Signature)
    assert callable(fn) and "InputCard.aparse" in repr(fn)


@pytest.mark.parametrize("fn, defaults", [
    (InputCard.aparse, None),
    (Card.fill, (False, True)),
    (Card.create_event, (None,)),
    (Card.as_agent, (None, None, "gpt-5-codex", None)),
])
def test_defaults_as_a_python_function_shows_them(fn, defaults):
    # Positional defaults in parameter order; there are no keyword-only ones.
    assert fn.__defaults__ == defaults
    assert fn.__kwdefaults__ is None
    params = inspect.signature(fn).parameters.values()
    shown = tuple(p.default for p in params if p.default is not inspect.Parameter.empty)
    assert shown == (defaults or ())


def test_binding_as_a_method():
    card = Text()
    bound = card.parse
    assert inspect.ismethod(bound) and bound.__self__ is card and bound.__func__ is InputCard.parse
    assert str(inspect.signature(bound)) == "(data: 'Any') -> 'Any'"
    assert InputCard.parse(card, 5) == 5
    assert InputCard.__dict__["parse"].__get__(None, InputCard) is InputCard.parse
    # A native function set on a Python class binds there too.
    Other = type("Other", (), {"children": Card.children})
    other = Other()
    assert other.children() == [other]


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.parse(), "parse() missing 1 required positional argument: 'data'"),
        (lambda c: c.parse(1, 2), "parse() takes 2 positional arguments but 3 were given"),
        (lambda c: c.parse(1, data=2), "parse() got multiple values for argument 'data'"),
        (lambda c: c.parse(value=1), "parse() got an unexpected keyword argument 'value'"),
        (lambda c: c.aparse(), "aparse() missing 1 required positional argument: 'data'"),
        (lambda c: c.fill(), "fill() missing 1 required positional argument: 'data'"),
    ],
)
def test_call_errors(call, message):
    with pytest.raises(TypeError) as err:
        call(Text())
    assert str(err.value) == message


@pytest.fixture
def restore_attributes():
    """functools.wraps writes onto the function: put everything back."""
    fn = InputCard.aparse
    saved = {a: getattr(fn, a) for a in ("__name__", "__qualname__", "__module__", "__doc__", "__annotations__")}
    saved_dict = dict(fn.__dict__)
    yield fn
    for name, value in saved.items():
        setattr(fn, name, value)
    fn.__dict__.clear()
    fn.__dict__.update(saved_dict)


def test_functools_wraps_onto_a_native_function(restore_attributes):
    native = restore_attributes

    async def source(self, value: int) -> str:
        """Source documentation."""

    source.marker = "copied"
    wrapped = functools.wraps(source)(native)
    assert wrapped is native
    assert native.__name__ == "source" and native.__doc__ == "Source documentation."
    assert native.__qualname__.endswith("source") and native.__module__ == __name__
    assert native.__annotations__ == {"value": int, "return": str}
    assert native.__wrapped__ is source and native.marker == "copied"
    assert inspect.iscoroutinefunction(native)
    # The published signature stays the one set on the function, and can be replaced.
    native.__signature__ = inspect.signature(source)
    assert str(inspect.signature(native)) == "(self, value: int) -> str"
    with pytest.raises(TypeError):
        native.__name__ = 3


def test_functools_wraps_of_a_native_function():
    @functools.wraps(InputCard.aparse)
    async def wrapper(*args, **kwargs):
        return await InputCard.aparse(*args, **kwargs)

    assert wrapper.__name__ == "aparse" and wrapper.__qualname__ == "InputCard.aparse"
    assert wrapper.__wrapped__ is InputCard.aparse
    assert str(inspect.signature(wrapper)) == "(self, data: 'Any') -> 'Any'"
    assert asyncio.run(wrapper(Text(), 4)) == 4


def test_get_type_hints_resolve_in_the_module_namespace():
    import typing

    hints = typing.get_type_hints(Card.fill)
    assert hints == {"data": typing.Dict[str, Any], "inplace": bool, "generate": bool, "return": Any}


def test_fastapi_awaits_a_native_coroutine_function_on_the_loop():
    fastapi = pytest.importorskip("fastapi")
    from fastapi.testclient import TestClient

    seen = {}

    @dataclass
    class Probe(InputCard):
        name: str = "probe"

        def parse(self, data: Any) -> Any:
            seen["thread"] = threading.current_thread()
            seen["loop"] = asyncio.get_running_loop()
            return {"parsed": data}

    app = fastapi.FastAPI()
    app.add_api_route("/parse", Probe().aparse, methods=["GET"])
    with TestClient(app) as client:
        response = client.get("/parse", params={"data": "5"})
    assert response.status_code == 200
    assert response.json() == {"parsed": "5"}
    # Run as a coroutine on the event loop, not in the thread pool for sync endpoints.
    assert seen["loop"] is not None
