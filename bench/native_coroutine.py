"""Cost of calling a native coroutine function and awaiting it, against the
same ``async def`` written in Python, measured in one run.

    python bench/native_coroutine.py [--calls N] [--rounds R]

Prints the per-call times and the ratio native / Python (at most 1.0 means
the native path is no slower).
"""
import argparse
import dataclasses
import time
from typing import Any

from zindora.fields.card import InputCard


@dataclasses.dataclass
class NativeText(InputCard):
    name: str = "text"


class PythonBase:
    # The same operations as InputCard, written in Python.
    def parse(self, data: Any) -> Any:
        return data

    async def aparse(self, data: Any) -> Any:
        return self.parse(data)


@dataclasses.dataclass
class PythonText(PythonBase):
    name: str = "text"


def drive(card, n):
    """Calls and awaits card.aparse n times, the way an event loop drives a
    coroutine (send until StopIteration), without loop overhead in the way."""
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


async def awaited(card, n):
    value = object()
    start = time.perf_counter()
    for _ in range(n):
        if await card.aparse(value) is not value:
            raise AssertionError("wrong result")
    return time.perf_counter() - start


def best(fn, rounds):
    return min(fn() for _ in range(rounds))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--calls", type=int, default=200_000)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    import asyncio

    native, python = NativeText(), PythonText()
    n, r = args.calls, args.rounds

    rows = []
    rows.append(("call + send", best(lambda: drive(native, n), r), best(lambda: drive(python, n), r)))

    def in_loop(card):
        return asyncio.run(awaited(card, n))

    rows.append(("await in a coroutine", best(lambda: in_loop(native), r), best(lambda: in_loop(python), r)))

    print(f"{'case':<24}{'native ns':>12}{'python ns':>12}{'ratio':>8}")
    for label, tn, tp in rows:
        print(f"{label:<24}{tn / n * 1e9:>12.1f}{tp / n * 1e9:>12.1f}{tn / tp:>8.2f}")


if __name__ == "__main__":
    main()
