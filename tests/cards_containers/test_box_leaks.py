"""Leak check of the box operations: reference counts of what they are given
and traced memory stay put over many calls."""
import pytest

from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.pravine import MotionBoxCard

from box_models import Leaf, Recorder
from leak_check import assert_steady, raising, repeat

CALLS = 3000

leaf = Leaf()
style = {"padding": 1}
box = BoxCard(leaf, name="b", url="/u", sx=style)
motion = MotionBoxCard(box, name="m", sx=style, use_socketio_support=True)
unnamed = BoxCard(leaf)
quiet = MotionBoxCard(leaf)
rec = Recorder()
cleared = BoxCard(MotionBoxCard(rec))
duration, text = 2.5, "3"


def clear_once():
    cleared.clear()
    rec.cleared.clear()


OPERATIONS = {
    "generate": lambda: motion.generate(),
    "children": lambda: motion.children(),
    "children-unnamed": lambda: unnamed.children(),
    "clear": clear_once,
    "repr": lambda: repr(motion),
    "get_supported_events": lambda: motion.get_supported_events(),
    "create_shake_event": lambda: motion.create_shake_event(duration, 0, 2.9),
    "create_shake_event-keywords": lambda: motion.create_shake_event(times=duration, amplitude=1),
    "create_shake_event-type-error": lambda: raising(motion.create_shake_event, times=text),
    "create_shake_event-no-support": lambda: raising(quiet.create_shake_event, duration),
    "create_shake_event-infinite": lambda: raising(motion.create_shake_event, float("inf")),
    "construct": lambda: BoxCard(leaf, name=text, sx=style),
    "generate-error": lambda: raising(BoxCard(text).generate),
}

WATCHED = [leaf, style, box, motion, unnamed, quiet, rec, cleared, duration, text]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)
