"""Cost of calling a native coroutine function and awaiting it, against the
same ``async def`` written in Python, measured in one run.

    python bench/native_coroutine.py [--calls N] [--rounds R]

Both sides do the same work: the same Python `parse` is called by the
native `aparse` and by the Python one, so only the coroutine differs. Rounds
interleave the two sides (order alternating); prints the median time per
call and the ratio native / Python as min / median / max over the rounds; a
ratio of at most 1.0 means the native path is no slower.
"""
import argparse
import asyncio
import dataclasses
import statistics
import time
from typing import Any

from zindora.fields.card import Card, InputCard


def parse(self, data: Any) -> Any:
    """The one parse both sides call."""
    return data


@dataclasses.dataclass
class NativeText(InputCard):
    name: str = "text"
    parse = parse


@dataclasses.dataclass
class NativeGroup(InputCard):
    name: str = "group"
    cards: list = dataclasses.field(default_factory=list)

    def children(self):
        return [self, *self.cards]


class PythonBase(Card):
    """The same operations as InputCard and Card, written in Python (on the
    same bases, so class checks cost the same)."""

    parse = parse

    async def aparse(self, data: Any) -> Any:
        return self.parse(data)

    def children(self):
        return [self]

    def get_input_child_mapping(self):
        result = {}
        for child in self.children():
            if hasattr(child, "name") and isinstance(child, PythonBase):
                result[child.name] = child
        return result

    async def aparse_all(self, data):
        mapping = self.get_input_child_mapping()
        result = {}
        for key in data:
            if key in mapping:
                result[key] = await mapping[key].aparse(data[key])
        return result


@dataclasses.dataclass
class PythonText(PythonBase):
    name: str = "text"


@dataclasses.dataclass
class PythonGroup(PythonBase):
    name: str = "group"
    cards: list = dataclasses.field(default_factory=list)

    def children(self):
        return [self, *self.cards]


def driven(card, n):
    """Calls aparse and drives the coroutine the way an event loop drives a
    task (send until it returns), without the loop's own cost in the way."""
    aparse = card.aparse
    value = object()
    start = time.perf_counter()
    for _ in range(n):
        coro = aparse(value)
        try:
            coro.send(None)
        except StopIteration as stop:
            if stop.value is not value:
                raise AssertionError("wrong result")
    return time.perf_counter() - start


async def awaited(card, n, value=None):
    """`await card.aparse(value)` inside a Python coroutine. Awaited from
    Python code on 3.12 a native coroutine is stepped through tp_iternext,
    which ends without an exception for a None result and must raise
    StopIteration(value) for any other; the two rows show that cost apart."""
    value = object() if value is None else value
    if value is NONE:
        value = None
    start = time.perf_counter()
    for _ in range(n):
        if await card.aparse(value) is not value:
            raise AssertionError("wrong result")
    return time.perf_counter() - start


NONE = object()  # marker: await with None as the value (and result)


def group_driven(group, data, n):
    """aparse_all over ten children: one coroutine awaiting ten others."""
    run = group.aparse_all
    start = time.perf_counter()
    for _ in range(n):
        coro = run(data)
        try:
            coro.send(None)
        except StopIteration as stop:
            if len(stop.value) != len(data):
                raise AssertionError("wrong result")
    return time.perf_counter() - start


def interleaved(run_native, run_python, rounds):
    """Per-round times of both sides, the order alternating every round."""
    native, python = [], []
    run_native(), run_python()  # warm-up
    for r in range(rounds):
        if r % 2 == 0:
            native.append(run_native())
            python.append(run_python())
        else:
            python.append(run_python())
            native.append(run_native())
    return native, python


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=15)
    args = ap.parse_args()
    n, r = args.calls, args.rounds

    native, python = NativeText(), PythonText()
    names = [f"c{i}" for i in range(10)]
    data = {name: i for i, name in enumerate(names)}
    native_group = NativeGroup(cards=[NativeText(name=name) for name in names])
    python_group = PythonGroup(cards=[PythonText(name=name) for name in names])
    m = max(n // 10, 1)

    rows = [
        ("aparse: call + send", n, lambda: driven(native, n), lambda: driven(python, n)),
        (
            "aparse: await, value result",
            n,
            lambda: asyncio.run(awaited(native, n)),
            lambda: asyncio.run(awaited(python, n)),
        ),
        (
            "aparse: await, None result",
            n,
            lambda: asyncio.run(awaited(native, n, NONE)),
            lambda: asyncio.run(awaited(python, n, NONE)),
        ),
        (
            "aparse_all, 10 children",
            m,
            lambda: group_driven(native_group, data, m),
            lambda: group_driven(python_group, data, m),
        ),
    ]
    print(f"{r} interleaved rounds; times are medians; ratio = native / python")
    print(f"{'case':<26}{'native ns':>12}{'python ns':>12}{'min':>8}{'median':>8}{'max':>8}")
    for label, count, run_native, run_python in rows:
        tn, tp = interleaved(run_native, run_python, r)
        ratios = [a / b for a, b in zip(tn, tp)]
        print(f"{label:<26}{statistics.median(tn) / count * 1e9:>12.1f}{statistics.median(tp) / count * 1e9:>12.1f}"
              f"{min(ratios):>8.2f}{statistics.median(ratios):>8.2f}{max(ratios):>8.2f}")


if __name__ == "__main__":
    main()
