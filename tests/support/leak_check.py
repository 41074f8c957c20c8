"""One measurement for every leak check: reference counts of the objects a
call is given, and traced memory, steady over many calls."""
import gc
import os
import sys
import tracemalloc
from dataclasses import dataclass
from typing import Callable, List, Sequence

import pytest


@dataclass
class Growth:
    refs_before: List[int]
    refs_after: List[int]
    traced_bytes: int


def repeat(fn: Callable[[], object]) -> Callable[[int], None]:
    """`run(n)` for a plain call."""
    def run(n: int) -> None:
        for _ in range(n):
            fn()
    return run


def measure_growth(run: Callable[[int], None], watched: Sequence[object], *, warmup: int,
                   traced_warmup: int, calls: int, settle: Callable[[], object] = gc.collect) -> Growth:
    """`run(n)` makes n calls. Caches and pools are warmed first; the memory
    figure covers only the last `calls` calls."""
    if os.environ.get("ZINDORA_SANITIZED"):
        # Under the sanitizer runtime every allocation goes through its own
        # allocator (PYTHONMALLOC=malloc); growth figures measure that, not us.
        pytest.skip("memory growth is measured on the normal builds, not under the sanitizers")
    run(warmup)
    settle()
    refs = [sys.getrefcount(o) for o in watched]
    tracemalloc.start()
    try:
        run(traced_warmup)
        settle()
        before = tracemalloc.get_traced_memory()[0]
        run(calls)
        settle()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    return Growth(refs, [sys.getrefcount(o) for o in watched], grown)


def assert_steady(run: Callable[[int], None], watched: Sequence[object], *, calls: int, warmup: int = 200,
                  traced_warmup: int = 200) -> None:
    """`run(n)` leaves the reference counts of `watched` where they were and
    traced memory under 8 bytes a call: a leak of even one small object per
    call would show as 16+. A leak grows in every round; a one-off growth
    (the interpreter resizing a table of its own mid-round) does not, so a
    round over the bound is measured once more before it counts."""
    growth = measure_growth(run, watched, warmup=warmup, traced_warmup=traced_warmup, calls=calls)
    assert growth.refs_after == growth.refs_before
    if growth.traced_bytes >= calls * 8:
        growth = measure_growth(run, watched, warmup=0, traced_warmup=traced_warmup, calls=calls)
    grown = growth.traced_bytes
    assert grown < calls * 8, f"traced memory grew by {grown} bytes over {calls} calls"


def raising(fn: Callable[..., object], *args, **kwargs) -> None:
    """Calls `fn`, which must fail: the error path is what is measured."""
    try:
        fn(*args, **kwargs)
    except Exception:
        return
    raise AssertionError("expected an error")
