"""Messages the cards answer with, as the tests expect them."""

NO_SUPPORT = (
    "Required socketio support (enable it by use_centrifuge_support, "
    "use_socketio_support, use_mitt_support) !"
)


def wrong_type(arg, expected, got):
    return f"Argument '{arg}' has incorrect type (expected {expected}, got {got})"
