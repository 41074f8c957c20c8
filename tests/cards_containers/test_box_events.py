"""The "shake" event of MotionBoxCard: argument conversion, payload and channel."""
import decimal
import fractions
import inspect
import math

import pytest

from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.pravine import MotionBoxCard
from zindora.sigrune import SocketIOEvent

from box_models import Leaf, ordered
from card_messages import NO_SUPPORT


def motion(**kw):
    kw.setdefault("name", "m")
    kw.setdefault("use_socketio_support", True)
    return MotionBoxCard(Leaf(), **kw)


@pytest.mark.parametrize("args, kwargs, payload", [
    ((), {}, {"duration": 1000, "delay": -0.3, "times": 3, "amplitude": 2.0}),
    ((2.5, 0, 2.9), {}, {"duration": 2500, "delay": 0.0, "times": 2, "amplitude": 2.0}),
    ((0.0015,), {}, {"duration": 1, "delay": -0.3, "times": 3, "amplitude": 2.0}),
    ((-0.0019,), {}, {"duration": -1, "delay": -0.3, "times": 3, "amplitude": 2.0}),
    ((), {"amplitude": 1, "times": True, "delay": 2}, {"duration": 1000, "delay": 2.0, "times": 1, "amplitude": 1.0}),
    ((decimal.Decimal("0.25"), fractions.Fraction(1, 2), -2.5, False), {},
     {"duration": 250, "delay": 0.5, "times": -2, "amplitude": 0.0}),
    ((1e20,), {"times": 10 ** 30}, {"duration": int(1e23), "delay": -0.3, "times": 10 ** 30, "amplitude": 2.0}),
])
def test_shake_payload(args, kwargs, payload):
    event = motion().create_shake_event(*args, **kwargs)
    assert type(event) is SocketIOEvent and event.name == "qexshake_m"
    assert ordered(event.data) == ordered(payload)
    assert [type(v) for v in event.data.values()] == [int, float, int, float]


@pytest.mark.parametrize("card, channel", [
    (motion(), "qexshake_m"),
    (motion(name=None), "qexshake_None"),
    (motion(name=5, use_socketio_support=False, use_centrifuge_support=True), "qexshake_5"),
    (motion(use_socketio_support="yes"), "qexshake_m"),
])
def test_shake_channel(card, channel):
    assert card.create_shake_event().name == channel


def test_payload_is_new_on_every_call():
    card = motion()
    assert card.create_shake_event().data is not card.create_shake_event().data


def test_without_a_transport_flag_the_event_is_refused():
    card = motion(use_socketio_support=False, use_centrifuge_support=0)
    with pytest.raises(RuntimeError) as err:
        card.create_shake_event()
    assert str(err.value) == NO_SUPPORT


@pytest.mark.parametrize("kwargs, argument", [
    ({"times": "3"}, "times"),
    ({"times": None}, "times"),
    ({"times": 1j}, "times"),
    ({"duration": "1"}, "duration"),
    ({"delay": None}, "delay"),
    ({"amplitude": [2.0]}, "amplitude"),
])
def test_wrong_argument_types_name_the_argument(kwargs, argument):
    # Checked before anything else: even a card without transport gives the type error.
    with pytest.raises(TypeError, match=f"^Argument '{argument}' has incorrect type"):
        motion(use_socketio_support=False).create_shake_event(**kwargs)


@pytest.mark.parametrize("duration, error", [(math.inf, OverflowError), (-math.inf, OverflowError),
                                             (math.nan, ValueError)])
def test_duration_must_be_finite(duration, error):
    with pytest.raises(error):
        motion(use_socketio_support=False).create_shake_event(duration)


@pytest.mark.parametrize("call", [
    lambda c: c.create_shake_event(1, 2, 3, 4, 5),
    lambda c: c.create_shake_event(speed=1),
    lambda c: c.create_shake_event(1, duration=2),
    lambda c: MotionBoxCard.create_shake_event(),
])
def test_calling_errors(call):
    with pytest.raises(TypeError):
        call(motion())


def test_signature():
    sig = inspect.signature(MotionBoxCard.create_shake_event)
    assert str(sig) == "(self, duration: 'float' = 1.0, delay: 'float' = -0.3, times: 'int' = 3, amplitude: 'float' = 2.0)"
    assert MotionBoxCard.create_shake_event.__doc__ is None


def test_a_box_builds_no_events():
    assert not hasattr(BoxCard(Leaf()), "create_shake_event")
    assert not hasattr(MotionBoxCard(Leaf()), "use_mitt_support")
