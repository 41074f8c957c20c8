"""Native coroutines and the same coroutine written with `async def`,
driven through the same sequence of send, throw (every form), close and
garbage collection, awaiting objects that yield, raise, re-enter the
coroutine, are not awaitable, or are coroutines of the same kind: every step
must answer the same."""
import gc

from hypothesis import given, strategies as st

from coroutine_twins import native, outcome, written
from fuzzing import fuzz_settings


THROWS = [
    (ValueError("v"),),
    (ValueError,),
    (KeyError, "k"),
    (KeyError, ("k", 2)),
    (StopIteration(5),),
    (StopIteration, 5),
    (GeneratorExit(),),
    (GeneratorExit,),
    (KeyboardInterrupt(),),
    (3,),
    (ValueError("v"), "separate value"),
    (ValueError, None, "no traceback"),
]

leaf = st.one_of(
    st.tuples(st.just("yield"), st.integers(0, 3), st.integers(-5, 5)),
    st.tuples(st.just("raise_at_await"),),
    st.tuples(st.just("raise_after_yield"),),
    st.tuples(st.just("reenter"),),
    st.tuples(st.just("not_awaitable"),),
    st.tuples(st.just("catches"),),
)
behaviours = st.recursive(leaf, lambda inner: st.tuples(st.just("nested"), inner), max_leaves=4)
operations = st.lists(
    st.one_of(
        st.tuples(st.just("send"), st.one_of(st.none(), st.integers(-3, 3))),
        st.tuples(st.just("throw"), st.integers(0, len(THROWS) - 1)),
        st.tuples(st.just("close"),),
        st.tuples(st.just("gc"),),
    ),
    max_size=8,
)


def awaited(behaviour, make, outer, log, nested):
    """The object the innermost await receives, recording what reaches it;
    the coroutines it makes go to `nested`."""
    kind = behaviour[0]
    if kind == "nested":
        nested.append(make(awaited(behaviour[1], make, outer, log, nested)))
        return nested[-1]
    if kind == "not_awaitable":
        return 3

    class Awaited:
        def __await__(self):
            if kind == "raise_at_await":
                raise LookupError("at await")
            return self.body()

        def body(self):
            if kind == "yield":
                for i in range(behaviour[1]):
                    log.append(("got", (yield ("tick", i))))
                return behaviour[2]
            if kind == "raise_after_yield":
                log.append(("got", (yield "tick")))
                raise LookupError("after yield")
            if kind == "reenter":
                log.append(("got", (yield "tick")))
                return outer[0].send(None)
            # catches: whatever is thrown in is answered by another yield.
            while True:
                try:
                    log.append(("got", (yield "catching")))
                except Exception as exc:
                    log.append(("caught", type(exc).__name__))

    return Awaited()


def run(make, behaviour, ops):
    log, outer, nested = [], [None], []
    coro = make(awaited(behaviour, make, outer, log, nested))
    outer[0] = coro
    answers = []
    for op in ops:
        if op[0] == "send":
            answers.append(outcome(coro.send, op[1]))
        elif op[0] == "throw":
            answers.append(outcome(coro.throw, *THROWS[op[1]]))
        elif op[0] == "close":
            answers.append(outcome(coro.close))
        else:
            gc.collect(0)  # the coroutines are young: a quick pass reaches them
    answers.append(outcome(coro.close))
    seen = list(log)
    # The sequence may end before the outer coroutine awaits the ones it was
    # given: closed unstarted, they are not reported as never awaited.
    for inner in nested:
        outcome(inner.close)
    return answers, seen


@fuzz_settings()
@given(behaviour=behaviours, ops=operations)
def test_native_and_async_def_answer_alike(behaviour, ops):
    assert run(native, behaviour, ops) == run(written, behaviour, ops)
