"""The native coroutine protocol, driven through the card module's native
coroutines: Card.aparse_all awaiting children whose aparse awaits a future."""
import asyncio
import collections.abc
import contextlib
import gc
import sys
import warnings
import weakref
from dataclasses import dataclass, field
from typing import Any, List

import pytest

from zindora.fields.card import Card, InputCard


@dataclass
class Waiting(InputCard):
    """aparse awaits `future` and records how it ended."""

    name: str = "w"
    future: Any = None
    log: List[str] = field(default_factory=list)
    recover: bool = False

    async def aparse(self, data: Any) -> Any:
        try:
            value = await self.future
        except Exception as exc:
            self.log.append(f"caught {type(exc).__name__}")
            if not self.recover:
                raise
            return f"recovered {exc}"
        except BaseException as exc:
            self.log.append(f"stopped {type(exc).__name__}")
            raise
        finally:
            self.log.append("finally")
        return (data, value)


@dataclass
class Group(Card):
    name: str = "g"
    cards: List[Card] = field(default_factory=list)

    def children(self):
        return [self, *self.cards]


class Pending:
    """A minimal awaitable: yields itself until a value is set."""

    def __init__(self):
        self.value = None
        self.ready = False

    def __await__(self):
        while not self.ready:
            yield self
        return self.value


@pytest.fixture
def suspended():
    """A native aparse_all coroutine suspended inside a child's await."""
    fut = Pending()
    child = Waiting(name="w", future=fut)
    coro = Group(cards=[child]).aparse_all({"w": 1})
    assert coro.send(None) is fut
    return coro, child, fut


def finish(coro, value=None):
    with pytest.raises(StopIteration) as stop:
        coro.send(value)
    return stop.value.value


def test_is_a_coroutine_for_asyncio_and_the_abcs():
    coro = InputCard().aparse(1)
    assert asyncio.iscoroutine(coro)
    assert isinstance(coro, collections.abc.Coroutine)
    assert isinstance(coro, collections.abc.Awaitable)
    assert coro.__name__ == "aparse" and coro.__qualname__ == "InputCard.aparse"
    assert coro.cr_running is False and coro.cr_await is None
    coro.close()


def test_send_drives_to_the_result(suspended):
    coro, child, fut = suspended
    assert coro.cr_await is not None
    assert coro.send(None) is fut  # still pending: yields again
    fut.value, fut.ready = "v", True
    assert finish(coro) == {"w": (1, "v")}
    assert child.log == ["finally"]
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.send(None)


def test_send_non_none_to_a_fresh_coroutine():
    coro = InputCard().aparse(1)
    with pytest.raises(TypeError, match="can't send non-None value to a just-started coroutine"):
        coro.send(5)
    assert finish(coro) == 1


def test_values_sent_in_reach_the_awaited_iterator():
    received = []

    class Echo:
        def __await__(self):
            received.append((yield "first"))
            return "done"

    @dataclass
    class EchoCard(InputCard):
        name: str = "e"

        def aparse(self, data):
            return Echo()

    coro = EchoCard().aparse_all({"e": 0})
    assert coro.send(None) == "first"
    assert finish(coro, "sent in") == {"e": "done"}
    assert received == ["sent in"]


def throw_forms(exc_type, message):
    exc = exc_type(message)
    return [
        ("instance", (exc,), exc),
        ("type and value", (exc_type, exc), exc),
        ("type and text", (exc_type, message), None),
        ("type alone", (exc_type,), None),
    ]


@pytest.mark.parametrize("form, args, same", throw_forms(ValueError, "boom"), ids=lambda v: v if isinstance(v, str) else "")
def test_throw_reaches_the_awaited_child(suspended, form, args, same):
    coro, child, fut = suspended
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(ValueError) as err:
            coro.throw(*args)
    if same is not None:
        assert err.value is same
    assert child.log == ["caught ValueError", "finally"]
    with pytest.raises(RuntimeError):
        coro.send(None)


def test_throw_with_traceback(suspended):
    coro, child, fut = suspended
    try:
        raise KeyError("k")
    except KeyError as e:
        tb = e.__traceback__
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with pytest.raises(KeyError):
            coro.throw(KeyError, KeyError("k"), tb)
    with three_argument_throw_warning(), pytest.raises(TypeError, match="third argument must be a traceback"):
        InputCard().aparse(1).throw(KeyError, None, "not a traceback")


def three_argument_throw_warning():
    """From 3.12 on, throw(type, value, traceback) warns as the interpreter's coroutines do."""
    if sys.version_info < (3, 12):
        return contextlib.nullcontext()
    return pytest.warns(DeprecationWarning, match=r"the \(type, exc, tb\) signature of throw\(\) is deprecated")


def test_throw_handled_by_the_child_continues(suspended):
    coro, child, fut = suspended
    child.recover = True
    with pytest.raises(StopIteration) as stop:
        coro.throw(LookupError("gone"))
    assert stop.value.value == {"w": "recovered gone"}


def test_throw_into_a_fresh_coroutine_ends_it():
    coro = InputCard().aparse(1)
    err = ValueError("early")
    with pytest.raises(ValueError) as caught:
        coro.throw(err)
    assert caught.value is err
    with pytest.raises(RuntimeError):
        coro.send(None)


def test_throw_rejects_non_exceptions():
    coro = InputCard().aparse(1)
    with pytest.raises(TypeError, match="exceptions must be classes or instances deriving from BaseException"):
        coro.throw(3)
    coro.close()


def test_generator_exit_closes_the_child(suspended):
    coro, child, fut = suspended
    with pytest.raises(GeneratorExit):
        coro.throw(GeneratorExit())
    assert child.log == ["stopped GeneratorExit", "finally"]


def test_close(suspended):
    coro, child, fut = suspended
    assert coro.close() is None
    assert child.log == ["stopped GeneratorExit", "finally"]
    assert coro.close() is None
    with pytest.raises(RuntimeError, match="cannot reuse already awaited coroutine"):
        coro.send(None)
    fresh = InputCard().aparse(1)
    fresh.close()
    with pytest.raises(RuntimeError):
        fresh.send(None)


def test_reentering_a_running_coroutine():
    holder = []

    @dataclass
    class Reentrant(InputCard):
        name: str = "r"

        def aparse(self, data):
            holder[0].send(None)

    coro = Reentrant().aparse_all({"r": 1})
    holder.append(coro)
    with pytest.raises(ValueError, match="coroutine already executing"):
        coro.send(None)


def test_stop_iteration_escaping_a_body_becomes_runtime_error():
    @dataclass
    class Stopping(InputCard):
        name: str = "s"

        def parse(self, data):
            raise StopIteration("leaked")

    with pytest.raises(RuntimeError, match="coroutine raised StopIteration") as err:
        Stopping().aparse(1).send(None)
    assert isinstance(err.value.__cause__, StopIteration)


def test_awaiting_something_not_awaitable():
    @dataclass
    class NotAwaitable(InputCard):
        name: str = "n"

        def aparse(self, data):
            return 5

    with pytest.raises(TypeError, match="object int can't be used in 'await' expression"):
        NotAwaitable().aparse_all({"n": 1}).send(None)


def test_returned_values_survive_the_stop_iteration_reuse():
    # Each result is carried by its own StopIteration value, also when the
    # caller keeps the exception objects.
    kept = []
    for i in range(3):
        with pytest.raises(StopIteration) as stop:
            InputCard().aparse(i).send(None)
        kept.append(stop.value)
    assert [e.value for e in kept] == [0, 1, 2]
    assert [e.args for e in kept] == [(0,), (1,), (2,)]


# ---- on the event loop -------------------------------------------------------


async def test_awaited_from_python_and_from_tasks():
    loop = asyncio.get_running_loop()
    child = Waiting(name="w", future=loop.create_future())
    group = Group(cards=[child])
    task = asyncio.ensure_future(group.aparse_all({"w": 2}))
    await asyncio.sleep(0)
    assert not task.done()
    child.future.set_result("r")
    assert await task == {"w": (2, "r")}
    results = await asyncio.gather(*(InputCard().aparse(i) for i in range(3)))
    assert results == [0, 1, 2]


async def test_exception_identity_through_await_and_task():
    loop = asyncio.get_running_loop()
    err = ValueError("the one")
    child = Waiting(name="w", future=loop.create_future())
    task = asyncio.ensure_future(Group(cards=[child]).aparse_all({"w": 1}))
    await asyncio.sleep(0)
    child.future.set_exception(err)
    with pytest.raises(ValueError) as caught:
        await task
    assert caught.value is err

    child = Waiting(name="w", future=loop.create_future())
    child.future.set_exception(err)
    with pytest.raises(ValueError) as caught:
        await Group(cards=[child]).aparse_all({"w": 1})
    assert caught.value is err


async def test_cancellation():
    loop = asyncio.get_running_loop()
    child = Waiting(name="w", future=loop.create_future())
    task = asyncio.ensure_future(Group(cards=[child]).aparse_all({"w": 1}))
    await asyncio.sleep(0)
    task.cancel()
    with pytest.raises(asyncio.CancelledError):
        await task
    assert child.future.cancelled()
    assert child.log == ["stopped CancelledError", "finally"]


async def test_timeout_cancels_the_awaited_child():
    loop = asyncio.get_running_loop()
    child = Waiting(name="w", future=loop.create_future())
    with pytest.raises(asyncio.TimeoutError):
        await asyncio.wait_for(Group(cards=[child]).aparse_all({"w": 1}), 0.01)
    assert child.log == ["stopped CancelledError", "finally"]


# ---- finalisation and the cyclic GC ----------------------------------------


def test_abandoned_suspended_coroutine_is_finalised():
    child = Waiting(name="w", future=Pending())
    coro = Group(cards=[child]).aparse_all({"w": 1})
    coro.send(None)
    ref = weakref.ref(coro)
    del coro
    assert ref() is None
    assert child.log == ["stopped GeneratorExit", "finally"]


def test_abandoned_fresh_coroutine_is_freed():
    card = Waiting(name="w", future=Pending())
    coro = Group(cards=[card]).aparse_all({"w": 1})
    ref = weakref.ref(coro)
    del coro
    assert ref() is None and card.log == []


@pytest.mark.parametrize("through", ["self", "data", "child", "kept mapping"])
def test_cycles_through_a_pending_coroutine_are_collected(through):
    gc.collect()
    loop = asyncio.new_event_loop()
    try:
        fut = loop.create_future()
        child = Waiting(name="w", future=fut)
        group = Group(cards=[child])
        data = {"w": 1}
        if through == "kept mapping":
            # The mapping is held only by the coroutine; the child waits on a
            # bare future, so nothing else leads back to the cycle.
            outsider = Waiting(name="w", future=fut)

            class Routed(Group):
                def get_input_child_mapping(self):
                    return {"w": outsider}

            outsider.aparse = lambda data: fut
            group = Routed(cards=[])
        coro = group.aparse_all(data)
        coro.send(None)
        anchor = {"self": group, "data": data, "child": child, "kept mapping": None}[through]
        if anchor is None:
            outsider.pending = coro
        elif isinstance(anchor, dict):
            anchor["pending"] = coro
        else:
            anchor.pending = coro
        ref = weakref.ref(coro)
        del coro, anchor, group, data, child
        if through == "kept mapping":
            del outsider
        gc.collect()
        assert ref() is None
    finally:
        loop.close()


def test_resurrection_by_the_finaliser():
    # The awaited object's close() runs while the collector finalises the
    # coroutine, and hands the cycle back to the program.
    saved = []

    class Closing:
        def __init__(self, card):
            self.card = card

        def __await__(self):
            return self

        def __next__(self):
            return "waiting"

        def close(self):
            saved.append(self.card)

    @dataclass
    class Holder(InputCard):
        name: str = "h"

        def aparse(self, data):
            return Closing(self)

    card = Holder()
    card.pending = card.aparse_all({"h": 1})
    assert card.pending.send(None) == "waiting"
    del card
    gc.collect()
    coro = saved[0].pending
    assert coro.__qualname__ == "Card.aparse_all" and coro.cr_await is None
    with pytest.raises(RuntimeError, match="cannot reuse"):
        coro.send(None)
    ref = weakref.ref(coro)
    del coro
    saved.clear()
    gc.collect()
    assert ref() is None
