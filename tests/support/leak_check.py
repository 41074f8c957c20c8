"""One measurement for every leak check: reference counts of the objects a
call is given, and traced memory, steady over many calls."""
import gc
import os
import sys
import tracemalloc
import warnings
from dataclasses import dataclass
from typing import Callable, List, Optional, Sequence

import pytest

# A leak grows in every round; a one-off growth (the interpreter or a library
# resizing a table of its own) lands in one round, so rounds over the bound
# are measured again, up to this many in all.
ROUNDS = 4
# Calls made before the first measured round: to warm caches and pools, then
# with memory traced, so that what tracing itself keeps is settled too.
WARMUP = 200
TRACED_WARMUP = 200


@dataclass
class Growth:
    refs_before: List[int]
    refs_after: List[int]
    rounds: List[int]  # traced bytes gained in each measured round, in order

    @property
    def traced_bytes(self) -> int:
        return min(self.rounds)


def repeat(fn: Callable[[], object]) -> Callable[[int], None]:
    """`run(n)` for a plain call."""
    def run(n: int) -> None:
        for _ in range(n):
            fn()
    return run


def _discard(*args, **kwargs) -> None:
    pass


def measure_growth(run: Callable[[int], None], watched: Sequence[object], *, warmup: int,
                   traced_warmup: int, calls: int, settle: Callable[[], object] = gc.collect,
                   rounds: int = 1, limit: Optional[int] = None) -> Growth:
    """`run(n)` makes n calls. Caches and pools are warmed first; each memory
    figure covers one round of `calls` calls. Up to `rounds` rounds are
    measured, back to back, until one grows by less than `limit` bytes.

    Warnings raised meanwhile are made and shown as always, but shown to
    nothing: pytest records every warning of a test, and that record would
    grow with the calls although nothing of ours is kept."""
    if os.environ.get("ZINDORA_SANITIZED"):
        # Under the sanitizer runtime every allocation goes through its own
        # allocator (PYTHONMALLOC=malloc); growth figures measure that, not us.
        pytest.skip("memory growth is measured on the normal builds, not under the sanitizers")
    with warnings.catch_warnings():
        # "always" keeps the interpreter's once-per-place registries out of it.
        warnings.simplefilter("always")
        warnings.showwarning = _discard
        run(warmup)
        settle()
        refs = [sys.getrefcount(o) for o in watched]
        grown: List[int] = []
        tracemalloc.start()
        try:
            run(traced_warmup)
            settle()
            before = tracemalloc.get_traced_memory()[0]
            while len(grown) < max(rounds, 1):
                run(calls)
                settle()
                after = tracemalloc.get_traced_memory()[0]
                grown.append(after - before)
                before = after
                if limit is None or grown[-1] < limit:
                    break
        finally:
            tracemalloc.stop()
        return Growth(refs, [sys.getrefcount(o) for o in watched], grown)


def assert_steady(run: Callable[[int], None], watched: Sequence[object], *, calls: int, warmup: int = WARMUP,
                  traced_warmup: int = TRACED_WARMUP) -> None:
    """`run(n)` leaves the reference counts of `watched` where they were and
    traced memory under 8 bytes a call in at least one of `ROUNDS` rounds: a
    leak of even one small object per call would show as 16+ in every round."""
    limit = calls * 8
    growth = measure_growth(run, watched, warmup=warmup, traced_warmup=traced_warmup, calls=calls,
                            rounds=ROUNDS, limit=limit)
    assert growth.refs_after == growth.refs_before
    assert growth.traced_bytes < limit, (
        f"traced memory grew by {growth.traced_bytes} bytes over {calls} calls "
        f"(the least of {len(growth.rounds)} rounds: {growth.rounds})")


def raising(fn: Callable[..., object], *args, **kwargs) -> None:
    """Calls `fn`, which must fail: the error path is what is measured."""
    try:
        fn(*args, **kwargs)
    except Exception:
        return
    raise AssertionError("expected an error")
