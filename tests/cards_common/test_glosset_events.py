"""Events of HTMLEmbedCard: update, initializeAI and generateUsingAI."""
import inspect

import pytest

from zindora.fields.common.glosset import HTMLEmbedCard
from zindora.sigrune import SocketIOEvent

from card_messages import NO_SUPPORT


def live(name="n", **flags):
    flags = flags or {"use_centrifuge_support": True}
    return HTMLEmbedCard(name, "<p>old</p>", **flags)


def ordered(value):
    return list(value.items())


@pytest.mark.parametrize("call, channel, payload", [
    (lambda c: c.create_update_event("<b>new</b>"), "qexupdate_n", {"value": "<b>new</b>"}),
    (lambda c: c.create_update_event(value=None), "qexupdate_n", {"value": None}),
    (lambda c: c.create_initialize_ai_event("k1"), "qexinitializeAI_n", {"token": "k1"}),
    (lambda c: c.create_generate_using_ai_event("p"), "qexgenerateUsingAI_n", {"token": None, "prompt": "p"}),
    (lambda c: c.create_generate_using_ai_event("p", "k"), "qexgenerateUsingAI_n", {"token": "k", "prompt": "p"}),
    (lambda c: c.create_generate_using_ai_event(ephemeral_key="k", prompt=""), "qexgenerateUsingAI_n",
     {"token": "k", "prompt": ""}),
])
def test_event_payloads(call, channel, payload):
    card = live()
    event = call(card)
    assert type(event) is SocketIOEvent and event.name == channel
    assert ordered(event.data) == ordered(payload)
    assert call(card).data is not event.data


def test_update_keeps_the_cards_own_markup_and_value_unchanged():
    card, value = live(), ["any", "object"]
    event = card.create_update_event(value)
    assert event.data["value"] is value
    assert card.html == "<p>old</p>" and card.generate()["data"]["html"] == "<p>old</p>"


@pytest.mark.parametrize("name, flags, channel", [
    ("n", {"use_socketio_support": True}, "qexupdate_n"),
    ("n", {"use_mitt_support": 1}, "qexupdate_n"),
    (None, {"use_socketio_support": True}, "qexupdate_None"),
    ("", {"use_centrifuge_support": True}, "qexupdate_"),
])
def test_any_flag_enables_events(name, flags, channel):
    assert live(name, **flags).create_update_event("v").name == channel


@pytest.mark.parametrize("call", [
    lambda c: c.create_update_event("v"),
    lambda c: c.create_initialize_ai_event("k"),
    lambda c: c.create_generate_using_ai_event("p"),
])
def test_without_flags_events_are_refused(call):
    with pytest.raises(RuntimeError) as err:
        call(HTMLEmbedCard("n", "h"))
    assert str(err.value) == NO_SUPPORT


class Text(str):
    pass


@pytest.mark.parametrize("call, argument, got", [
    (lambda c: c.create_initialize_ai_event(None), "ephemeral_key", "NoneType"),
    (lambda c: c.create_initialize_ai_event(Text("k")), "ephemeral_key", "Text"),
    (lambda c: c.create_generate_using_ai_event(None), "prompt", "NoneType"),
    (lambda c: c.create_generate_using_ai_event(b"p"), "prompt", "bytes"),
    (lambda c: c.create_generate_using_ai_event("p", 5), "ephemeral_key", "int"),
    (lambda c: c.create_generate_using_ai_event("p", Text("k")), "ephemeral_key", "Text"),
])
def test_argument_types(call, argument, got):
    # Checked first: a card without any flag still gives the type error.
    with pytest.raises(TypeError) as err:
        call(HTMLEmbedCard("n", "h"))
    assert str(err.value) == f"Argument '{argument}' has incorrect type (expected str, got {got})"


@pytest.mark.parametrize("call", [
    lambda c: c.create_update_event(),
    lambda c: c.create_update_event("a", "b"),
    lambda c: c.create_initialize_ai_event(),
    lambda c: c.create_initialize_ai_event(token="k"),
    lambda c: c.create_generate_using_ai_event(),
])
def test_calling_errors(call):
    with pytest.raises(TypeError):
        call(live())


def test_signatures():
    assert str(inspect.signature(HTMLEmbedCard.create_update_event)) == "(self, value)"
    assert str(inspect.signature(HTMLEmbedCard.create_initialize_ai_event)) == "(self, ephemeral_key: 'str')"
    assert (str(inspect.signature(HTMLEmbedCard.create_generate_using_ai_event))
            == "(self, prompt: 'str', ephemeral_key: 'Optional[str]' = None)")


@pytest.mark.parametrize("flags", [{}, {"use_socketio_support": True}, {"use_mitt_support": True}])
def test_supported_events(flags):
    card = HTMLEmbedCard("n", "h", **flags)
    first = card.get_supported_events()
    assert first == ["update", "generateUsingAI", "initializeAI"]
    assert first is not card.get_supported_events()
    assert card.children() == [card]
