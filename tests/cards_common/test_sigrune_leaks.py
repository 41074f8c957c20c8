"""Leak check of SigruneCard: over many calls, the reference counts of the
arguments and the traced memory stay where they were."""
import pytest

from zindora.fields.common.sigrune import SigruneCard

from leak_check import assert_steady, raising, repeat

CALLS = 3000

card = SigruneCard("n", use_socketio_support=True)
quiet = SigruneCard("q")
message, sx, data, url = "hello", {"color": "red"}, {"line": "x"}, "/next"
fraction = 2.5
bad = [1]


OPERATIONS = {
    "construct": lambda: SigruneCard(message, True),
    "generate": lambda: card.generate(),
    "alert": lambda: card.alert(message, "info", fraction, sx),
    "reload": lambda: card.reload(),
    "log": lambda: card.log(data),
    "create_toast_event": lambda: card.create_toast_event(message, sx=sx),
    "create_alert_event": lambda: card.create_alert_event(message, auto_close_duration=fraction),
    "create_push_notification_event": lambda: card.create_push_notification_event(message, message, message,
                                                                                   bad, None, url, fraction),
    "create_reload_event": lambda: card.create_reload_event(url, bad),
    "create_redirect_event": lambda: card.create_redirect_event(url),
    "create_log_event": lambda: card.create_log_event(data),
    "create_notify_event": lambda: card.create_notify_event(message, message, url, message, bad),
    "get_supported_events": lambda: card.get_supported_events(),
    "type-error": lambda: raising(card.create_alert_event, message, sx=bad),
    "int-error": lambda: raising(card.alert, message, auto_close_duration=message),
    "log-error": lambda: raising(card.log, bad),
    "no-transport": lambda: raising(quiet.create_toast_event, message, sx=sx),
}

WATCHED = [card, quiet, message, sx, data, url, fraction, bad]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)
