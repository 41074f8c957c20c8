"""Native coroutines against the same code written with `async def`: deep
chains of awaits, and throw() into coroutines that are fresh, finished or
suspended on something they await."""
import sys

import pytest

from coroutine_twins import native, outcome, written
from isolated import run_isolated


def test_a_deep_chain_of_awaits_raises_recursion_error():
    # Each link's aparse is Card.aparse_all, which awaits the next link's.
    out = run_isolated("""
        from dataclasses import dataclass
        from zindora.fields.card import Card, InputCard

        @dataclass
        class Link(InputCard):
            name: str = "k"
            next: object = None

            def children(self):
                return [self.next] if self.next is not None else []

            aparse = Card.aparse_all

        depth = 100_000
        head, data = Link(), {}
        for _ in range(depth):
            head, data = Link(next=head), {"k": data}
        try:
            head.aparse(data).send(None)
        except RecursionError:
            print("RecursionError")
        # A shallow chain still runs to its end.
        short, data = Link(), {}
        for _ in range(50):
            short, data = Link(next=short), {"k": data}
        try:
            short.aparse(data).send(None)
        except StopIteration as stop:
            print(stop.value == data)
    """)
    assert out.split() == ["RecursionError", "True"]


class Yields:
    """An awaitable that yields once, then returns."""

    def __await__(self):
        yield "tick"
        return "done"


def fresh(make):
    return make(Yields())


def finished(make):
    coro = make(Yields())
    coro.send(None)
    outcome(coro.send, None)
    return coro


def closed(make):
    coro = make(Yields())
    coro.send(None)
    coro.close()
    return coro


def suspended(make):
    coro = make(Yields())
    coro.send(None)
    return coro


def suspended_on_an_iterator(make):
    # What it awaits has no throw(): the coroutine itself checks what comes in.
    class Plain:
        def __await__(self):
            return iter(["a", "b"])

    coro = make(Plain())
    coro.send(None)
    return coro


THROWS = {
    "stop_iteration": (StopIteration(7),),
    "stop_iteration_class": (StopIteration, 7),
    "value_error": (ValueError("v"),),
    "class_and_value": (KeyError, "k"),
    "generator_exit": (GeneratorExit(),),
    "not_an_exception": (3,),
    "bad_traceback": (ValueError, None, "no traceback"),
}


@pytest.mark.parametrize("state", [fresh, finished, closed, suspended, suspended_on_an_iterator])
@pytest.mark.parametrize("thrown", list(THROWS), ids=list(THROWS))
def test_throw_answers_as_async_def(state, thrown):
    twins = [state(native), state(written)]
    answers = [outcome(c.throw, *THROWS[thrown]) for c in twins]
    assert answers[0] == answers[1]
    # ... and the coroutine is left in the same state.
    assert outcome(twins[0].send, None) == outcome(twins[1].send, None)
    for coro in twins:
        coro.close()


def test_throw_into_a_finished_coroutine_is_no_second_return():
    coro = finished(native)
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.throw(StopIteration("again"))


@pytest.mark.skipif(sys.version_info >= (3, 12), reason="3.12 lets it through as async def does")
def test_stop_iteration_into_a_fresh_coroutine_is_no_return():
    with pytest.raises(RuntimeError, match="coroutine raised StopIteration"):
        fresh(native).throw(StopIteration("x"))


def test_an_invalid_throw_goes_down_to_what_is_awaited():
    coro = suspended(native)
    with pytest.raises(TypeError, match="exceptions must be classes or instances deriving from BaseException"):
        coro.throw(3)
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.send(None)
