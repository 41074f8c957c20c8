"""The leak check itself: a leak of one small object a call fails it in every
round; growth that is not ours or not steady passes it."""
import warnings

import pytest

from leak_check import ROUNDS, TRACED_WARMUP, WARMUP, assert_steady, repeat

CALLS = 1000
kept = []
watched = object()


def leak_object():
    kept.append(object())


def leak_object_warning():
    warnings.warn("a notice", UserWarning)
    kept.append(object())


def leak_reference():
    kept.append(watched)


def warning_only():
    warnings.warn("a notice", DeprecationWarning)


class Bursts:
    """Keeps 64 KiB once in the middle of every measured round but the last,
    and never again: the way an interpreter table resizes."""

    def __init__(self):
        self.count = 0
        first = WARMUP + TRACED_WARMUP + CALLS // 2
        self.at = {first + CALLS * r for r in range(ROUNDS - 1)}

    def __call__(self):
        self.count += 1
        if self.count in self.at:
            kept.append(bytearray(64 * 1024))


@pytest.fixture(autouse=True)
def forget():
    yield
    kept.clear()


@pytest.mark.parametrize("fn", [leak_object, leak_object_warning, leak_reference])
def test_a_leak_fails(fn):
    with pytest.raises(AssertionError):
        assert_steady(repeat(fn), [watched], calls=CALLS)


# pytest records every warning a test raises; with "always" it keeps one
# record per call, which is pytest's memory, not the code's under test.
@pytest.mark.filterwarnings("always")
@pytest.mark.parametrize("fn", [warning_only, Bursts(), lambda: None], ids=["warning", "bursts", "steady"])
def test_growth_not_ours_or_not_steady_passes(fn):
    assert_steady(repeat(fn), [watched], calls=CALLS)
