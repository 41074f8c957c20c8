"""Leak check of the HTML card and its shorthands."""
import pytest

from zindora.fields.common.glosset import HTMLEmbedCard, phtml, plink, ptext

from leak_check import assert_steady, raising, repeat

CALLS = 3000

markup, name, key, style = "<p>x</p>", "n", "k", {"c": 1}
card = HTMLEmbedCard(name, markup, use_socketio_support=True)
quiet = HTMLEmbedCard(name, markup)


OPERATIONS = {
    "generate": lambda: card.generate(),
    "create_update_event": lambda: card.create_update_event(markup),
    "create_initialize_ai_event": lambda: card.create_initialize_ai_event(key),
    "create_generate_using_ai_event": lambda: card.create_generate_using_ai_event(markup, ephemeral_key=key),
    "event-type-error": lambda: raising(card.create_initialize_ai_event, None),
    "event-no-support": lambda: raising(quiet.create_update_event, markup),
    "get_supported_events": lambda: card.get_supported_events(),
    "phtml": lambda: phtml(markup, name),
    "ptext": lambda: ptext(markup, style, name, use_mitt_support=True),
    "ptext-number-name": lambda: ptext(markup, name=3),
    "ptext-error": lambda: raising(ptext, markup, html=markup),
    "plink": lambda: plink(card, markup, style),
    "plink-error": lambda: raising(plink, card, None),
}

WATCHED = [markup, name, key, style, card, quiet]


@pytest.mark.parametrize("op", list(OPERATIONS))
def test_operation_does_not_leak(op):
    assert_steady(repeat(OPERATIONS[op]), WATCHED, calls=CALLS)
