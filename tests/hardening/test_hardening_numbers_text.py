"""Number parameters take numbers, never text: a str or bytes subclass that
also offers __int__ is still text, and a number offering only __float__
converts as the other numbers do."""
import pytest

from zindora.fields.containers.pravine import MotionBoxCard
from zindora.fields.card import Card


class Leaf(Card):
    pass


class TextWithInt(str):
    def __int__(self):
        return 7

    def __float__(self):
        return 7.0


class BytesWithInt(bytes):
    def __int__(self):
        return 7


class OnlyFloat:
    def __float__(self):
        return 2.9


@pytest.mark.parametrize("value", [TextWithInt("3"), BytesWithInt(b"3")])
def test_text_subclasses_are_refused_naming_the_argument(value):
    box = MotionBoxCard(Leaf(), name="m", use_socketio_support=True)
    with pytest.raises(TypeError, match=r"Argument 'times' has incorrect type"):
        box.create_shake_event(times=value)


def test_a_number_with_only_float_converts_to_int():
    box = MotionBoxCard(Leaf(), name="m", use_socketio_support=True)
    assert box.create_shake_event(times=OnlyFloat()).data["times"] == 2
