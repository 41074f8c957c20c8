"""Twin coroutines: a native one (Card.aparse_all over a child whose aparse
awaits what it is given) and the same code written with `async def`, and
the outcome of one step of either, to compare them."""
import warnings
from dataclasses import dataclass
from typing import Any

from zindora.fields.card import Card, InputCard


@dataclass
class Child(InputCard):
    name: str = "w"

    async def aparse(self, data: Any) -> Any:
        return await data


@dataclass
class Parent(Card):
    def children(self):
        return [Child()]


def native(awaited):
    return Parent().aparse_all({"w": awaited})


def written(awaited):
    async def aparse_all():
        return {"w": await Child().aparse(awaited)}
    return aparse_all()


def outcome(fn, *args):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        try:
            return ("value", fn(*args))
        except StopIteration as stop:
            return ("return", stop.value)
        except BaseException as exc:  # noqa: B036 - the outcome is what we compare
            return (type(exc).__name__, str(exc))
