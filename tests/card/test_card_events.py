"""Real-time events built by Card.create_event."""
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any

import pytest

from zindora.fields.card import Card
from zindora.sigrune import SocketIOEvent

from card_models import Live
from card_messages import NO_SUPPORT

MISSING_NAME = "Card don't have socketio support (missing name) !"


def test_event_object_channel_and_payload():
    card = Live(name="box1", use_socketio_support=True)
    payload = {"forceReload": True}
    event = card.create_event("shake", payload)
    assert type(event) is SocketIOEvent
    assert event.name == "qexshake_box1"
    assert event.data is payload


def test_event_methods_of_a_developer_card():
    event = Live(name="l", use_mitt_support=True).create_ping_event(3)
    assert (event.name, event.data) == ("qexping_l", {"pingCount": 3})


def test_missing_payload_is_a_fresh_dict_each_call():
    card = Live(use_socketio_support=True)
    first, second = card.create_event("a"), card.create_event("a", None)
    assert first.data == {} and second.data == {}
    assert first.data is not second.data


@pytest.mark.parametrize(
    "name, event_name, channel",
    [
        ("box1", "shake", "qexshake_box1"),
        (None, "shake", "qexshake_None"),
        ("box1", "", "qex_box1"),
        (7, "x", "qexx_7"),
        ("é \udc80", "ü", "qexü_é \udc80"),
    ],
)
def test_channel_names(name, event_name, channel):
    card = Live(name=name, use_centrifuge_support=True)
    assert card.create_event(event_name).name == channel


@pytest.mark.parametrize(
    "flags, enabled",
    [
        ({"use_socketio_support": True}, True),
        ({"use_centrifuge_support": True}, True),
        ({"use_mitt_support": True}, True),
        ({"use_socketio_support": 1}, True),
        ({"use_mitt_support": "yes"}, True),
        ({"use_socketio_support": 0, "use_centrifuge_support": "", "use_mitt_support": None}, False),
        ({}, False),
    ],
)
def test_flags_enable_events_by_truth_value(flags, enabled):
    card = Live(**flags)
    if enabled:
        assert card.create_event("e").name == "qexe_live"
    else:
        with pytest.raises(RuntimeError) as err:
            card.create_event("e")
        assert str(err.value) == NO_SUPPORT


@dataclass
class Named(Card):
    name: str = "n"


@dataclass
class OnlyMitt(Card):
    name: str = "m"
    use_mitt_support: bool = True


@dataclass
class Nameless(Card):
    use_socketio_support: bool = True


def test_missing_flags_count_as_false():
    with pytest.raises(RuntimeError) as err:
        Named().create_event("e")
    assert str(err.value) == NO_SUPPORT
    assert OnlyMitt().create_event("e").name == "qexe_m"


def test_missing_name_is_checked_before_the_flags():
    with pytest.raises(RuntimeError) as err:
        Nameless().create_event("e")
    assert str(err.value) == MISSING_NAME
    with pytest.raises(RuntimeError) as err:
        Card().create_event("e")
    assert str(err.value) == MISSING_NAME


@pytest.mark.parametrize(
    "args, message",
    [
        ((3,), "Argument 'event_name' has incorrect type (expected str, got int)"),
        ((None,), "Argument 'event_name' has incorrect type (expected str, got NoneType)"),
        (("e", []), "Argument 'data' has incorrect type (expected dict, got list)"),
        (("e", OrderedDict()), "Argument 'data' has incorrect type (expected dict, got collections.OrderedDict)"),
        ((3, []), "Argument 'event_name' has incorrect type (expected str, got int)"),
    ],
)
def test_argument_types_before_the_name_check(args, message):
    # Nameless would fail the name check: the type error comes first.
    with pytest.raises(TypeError) as err:
        Nameless().create_event(*args)
    assert str(err.value) == message


def test_keywords_and_other_failures_pass_through():
    card = Live(use_socketio_support=True)
    assert card.create_event(data={"a": 1}, event_name="k").data == {"a": 1}

    class BadFlag:
        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(ValueError, match="no truth"):
        Live(use_socketio_support=BadFlag()).create_event("e")

    class Broken(Card):
        @property
        def name(self) -> Any:
            raise KeyError("broken name")

    with pytest.raises(KeyError):
        Broken().create_event("e")
