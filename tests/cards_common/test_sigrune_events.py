"""SigruneCard's event builders and shortcuts: channels, payloads, checks."""
from dataclasses import dataclass

import pytest

from zindora.fields.common.sigrune import SigruneCard
from zindora.sigrune import SocketIOEvent

from card_messages import NO_SUPPORT, wrong_type


class Text(str):
    pass


@pytest.fixture
def card():
    return SigruneCard("n", use_socketio_support=True)


@pytest.mark.parametrize(
    "call, channel, payload",
    [
        (lambda c: c.alert("m"), "qexalert_n",
         {"message": "m", "alertType": None, "position": "bottom-right", "transition": None, "sx": {},
          "autoClose": 5000}),
        (lambda c: c.alert("m", "error", 10, {"color": "red"}), "qexalert_n",
         {"message": "m", "alertType": "error", "position": "bottom-right", "transition": None,
          "sx": {"color": "red"}, "autoClose": 10}),
        (lambda c: c.create_alert_event("m"), "qexalert_n",
         {"message": "m", "alertType": None, "position": "bottom-right", "transition": None, "sx": {},
          "autoClose": 3000}),
        (lambda c: c.create_alert_event("m", "warn", "zoom", 2.9, "top-left", {"a": "b"}), "qexalert_n",
         {"message": "m", "alertType": "warn", "position": "top-left", "transition": "zoom", "sx": {"a": "b"},
          "autoClose": 2}),
        (lambda c: c.create_alert_event("m", auto_close_duration=True), "qexalert_n",
         {"message": "m", "alertType": None, "position": "bottom-right", "transition": None, "sx": {},
          "autoClose": 1}),
        # The value sets are annotations only: any value passes through.
        (lambda c: c.create_toast_event("m", alert_type="loud", position=3), "qextoast_n",
         {"message": "m", "type": "loud", "transition": None, "position": 3, "sx": None}),
        (lambda c: c.create_toast_event("m"), "qextoast_n",
         {"message": "m", "type": None, "transition": None, "position": "bottom-right", "sx": None}),
        (lambda c: c.create_toast_event(message="m", sx={}, transition="flip", alert_type="info"), "qextoast_n",
         {"message": "m", "type": "info", "transition": "flip", "position": "bottom-right", "sx": {}}),
        (lambda c: c.create_push_notification_event("t", "s", "m"), "qexpush_n",
         {"title": "t", "subtitle": "s", "message": "m", "icon": None, "vibrate": False, "silent": False,
          "duration": 5000, "theme": None}),
        (lambda c: c.create_push_notification_event("t", "s", "m", 1, None, "/i.png", None, "red"), "qexpush_n",
         {"title": "t", "subtitle": "s", "message": "m", "icon": "/i.png", "vibrate": True, "silent": False,
          "duration": None, "theme": "red"}),
        (lambda c: c.create_push_notification_event("t", "s", "m", vibrate=[], silent="x", duration=7.5),
         "qexpush_n",
         {"title": "t", "subtitle": "s", "message": "m", "icon": None, "vibrate": False, "silent": True,
          "duration": 7, "theme": None}),
        (lambda c: c.reload(), "qexreload_n", {"to": None, "forceReload": False}),
        (lambda c: c.create_reload_event(to="/u", force_reload=1), "qexreload_n", {"to": "/u", "forceReload": 1}),
        (lambda c: c.create_reload_event(["x"], "yes"), "qexreload_n", {"to": ["x"], "forceReload": "yes"}),
        (lambda c: c.create_redirect_event(), "qexredirect_n", {"to": None}),
        (lambda c: c.create_redirect_event(42), "qexredirect_n", {"to": 42}),
        (lambda c: c.log({"level": "info", "n": [1]}), "qexlog_n", {"level": "info", "n": [1]}),
        (lambda c: c.log(None), "qexlog_n", {}),
        (lambda c: c.create_log_event(data={}), "qexlog_n", {}),
        (lambda c: c.create_notify_event("t"), "qexnotify_n",
         {"title": "t", "body": None, "icon": None, "tag": None, "silent": False}),
        (lambda c: c.create_notify_event("t", "b", "/i", "g", 2), "qexnotify_n",
         {"title": "t", "body": "b", "icon": "/i", "tag": "g", "silent": True}),
    ],
)
def test_builders_and_shortcuts(card, call, channel, payload):
    event = call(card)
    assert type(event) is SocketIOEvent
    assert event.name == channel
    assert event.data == payload
    assert list(event.data) == list(payload)
    assert all(type(a) is type(b) for a, b in zip(event.data.values(), payload.values()))


@pytest.mark.parametrize(
    "flags, channel",
    [
        ({"name": "n", "use_centrifuge_support": True}, "qexalert_n"),
        ({"name": "n", "use_mitt_support": True}, "qexalert_n"),
        ({"name": None, "use_socketio_support": True}, "qexalert_None"),
        ({"name": 3, "use_socketio_support": True}, "qexalert_3"),
    ],
)
def test_channel_for_each_transport_and_name(flags, channel):
    assert SigruneCard(**flags).alert("m").name == channel


def test_payload_values_are_the_callers_objects(card):
    sx, data = {"color": "red"}, {"line": "x"}
    assert card.create_toast_event("m", sx=sx).data["sx"] is sx
    assert card.create_alert_event("m", sx=sx).data["sx"] is sx
    assert card.alert("m", sx=sx).data["sx"] is sx
    assert card.log(data).data is data
    assert card.create_log_event(data).data is data
    # A missing sx is a fresh dictionary on every call.
    assert card.alert("m").data["sx"] is not card.alert("m").data["sx"]
    assert card.generate()["data"]["useSocketioSupport"] is True


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.alert(None), wrong_type("message", "str", "NoneType")),
        (lambda c: c.alert(Text("m")), wrong_type("message", "str", "Text")),
        (lambda c: c.alert("m", auto_close_duration="10"), wrong_type("auto_close_duration", "int", "str")),
        (lambda c: c.alert("m", sx=[]), wrong_type("sx", "dict", "list")),
        (lambda c: c.create_alert_event("m", auto_close_duration="3000"),
         wrong_type("auto_close_duration", "int", "str")),
        (lambda c: c.create_alert_event("m", auto_close_duration=None),
         wrong_type("auto_close_duration", "int", "NoneType")),
        # Numbers are converted before texts are tested.
        (lambda c: c.create_alert_event(None, auto_close_duration="x"),
         wrong_type("auto_close_duration", "int", "str")),
        (lambda c: c.create_alert_event("m", sx=()), wrong_type("sx", "dict", "tuple")),
        (lambda c: c.create_toast_event(Text("m")), wrong_type("message", "str", "Text")),
        (lambda c: c.create_toast_event("m", sx=[("a", "b")]), wrong_type("sx", "dict", "list")),
        (lambda c: c.create_push_notification_event("t", None, "m"), wrong_type("subtitle", "str", "NoneType")),
        (lambda c: c.create_push_notification_event("t", "s", b"m"), wrong_type("message", "str", "bytes")),
        (lambda c: c.create_push_notification_event("t", "s", "m", icon_url=1), wrong_type("icon_url", "str", "int")),
        (lambda c: c.create_push_notification_event("t", "s", "m", duration="5"),
         wrong_type("duration", "int", "str")),
        (lambda c: c.create_push_notification_event(1, "s", "m", duration="5"),
         wrong_type("duration", "int", "str")),
        (lambda c: c.create_notify_event(None), wrong_type("title", "str", "NoneType")),
        (lambda c: c.create_notify_event("t", body=1), wrong_type("body", "str", "int")),
        (lambda c: c.create_notify_event("t", tag=Text("g")), wrong_type("tag", "str", "Text")),
        (lambda c: c.log([1, 2]), wrong_type("data", "dict", "list")),
        (lambda c: c.create_log_event("text"), wrong_type("data", "dict", "str")),
        # Binding errors come first.
        (lambda c: c.create_alert_event(), "create_alert_event() missing 1 required positional argument: 'message'"),
        (lambda c: c.create_toast_event("m", colour="red"),
         "create_toast_event() got an unexpected keyword argument 'colour'"),
        (lambda c: c.reload(1), "reload() takes 1 positional argument but 2 were given"),
        (lambda c: c.create_push_notification_event("t", "s"),
         "create_push_notification_event() missing 1 required positional argument: 'message'"),
    ],
)
def test_rejected_arguments(card, call, message):
    with pytest.raises(TypeError) as info:
        call(card)
    assert str(info.value) == message


CALLS = [
    lambda c: c.alert("m"),
    lambda c: c.reload(),
    lambda c: c.log({}),
    lambda c: c.create_toast_event("m"),
    lambda c: c.create_alert_event("m"),
    lambda c: c.create_push_notification_event("t", "s", "m"),
    lambda c: c.create_reload_event(),
    lambda c: c.create_redirect_event("/"),
    lambda c: c.create_log_event(None),
    lambda c: c.create_notify_event("t"),
]


@pytest.mark.parametrize("call", CALLS)
def test_every_event_needs_a_transport(call):
    with pytest.raises(RuntimeError) as info:
        call(SigruneCard("n"))
    assert str(info.value) == NO_SUPPORT


def test_argument_errors_come_before_the_transport_check():
    with pytest.raises(TypeError):
        SigruneCard("n").create_alert_event(None)


def test_supported_events_are_fixed_and_fresh():
    first = SigruneCard("n").get_supported_events()
    assert first == ["alert", "reload", "redirect", "log", "push"]
    first.append("x")
    assert SigruneCard("n", use_socketio_support=True).get_supported_events() == ["alert", "reload", "redirect",
                                                                               "log", "push"]


@dataclass
class Recording(SigruneCard):
    """Keeps every event it builds and answers it as a tuple."""

    def create_event(self, event_name, data=None):
        return ("built", event_name, data)

    def create_alert_event(self, message, alert_type=None, transition=None, auto_close_duration=3000,
                           position="bottom-right", sx=None):
        return ("alert", message, alert_type, transition, auto_close_duration, position, sx)


def test_shortcuts_reach_builders_and_create_event_through_the_card():
    card = Recording("r")
    assert card.alert("m", auto_close_duration=1.5) == ("alert", "m", None, None, 1, "bottom-right", None)
    assert card.reload() == ("built", "reload", {"to": None, "forceReload": False})
    assert card.log(None) == ("built", "log", None)
    assert card.create_toast_event("m")[:2] == ("built", "toast")
    # The inherited record is still the subclass's own document.
    assert card.generate()["card"] == "Recording"
