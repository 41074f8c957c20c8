"""Leak check of the card operations: over many calls, the reference counts
of the arguments and the traced memory stay where they were."""
from dataclasses import dataclass
from typing import Any

import pytest

from zindora.fields.card import Card, InputCard

from card_models import Board, Live, MoodyNote, Note, sample_board
from leak_check import assert_steady, raising, repeat

CALLS = 3000


def drive(coro):
    try:
        while True:
            coro.send(None)
    except StopIteration as stop:
        return stop.value


class Ready:
    """Awaitable that suspends once before answering."""

    def __init__(self, value):
        self.value = value

    def __await__(self):
        yield None
        return self.value


@dataclass
class Suspending(InputCard):
    name: str = "susp"

    def aparse(self, data: Any) -> Any:
        return Ready(data)


board = sample_board()
leaf = Live(name="leaf", use_socketio_support=True)
note = Note(name="n", text="t")
key = "first"
payload = {"x": 1}
fill_data = {key: {"text": "v"}, MoodyNote: {"mood": "m"}}
parse_data = {key: " v ", "count": "3"}
value = object()
with_suspend = Board(name="s", items=[Suspending()])
suspend_data = {"susp": value}

OPERATIONS = {
    "generate": lambda: board.generate(),
    "children": lambda: board.children(),
    "clear": lambda: note.clear(),
    "get_supported_events": lambda: note.get_supported_events(),
    "copy": lambda: board.copy(),
    "replaced": lambda: note.replaced(text="u"),
    "replaced-error": lambda: raising(Card().replaced, a=value),
    "is_custom_card_type": lambda: Card.is_custom_card_type(MoodyNote),
    "redirect_url": lambda: Card.redirect_url("/p?", a=key, b=None, c=value),
    "redirect_url-error": lambda: raising(Card.redirect_url, value, a=1),
    "create_event": lambda: leaf.create_event("shake", payload),
    "create_event-error": lambda: raising(note.create_event, "shake", payload),
    "create_event-type-error": lambda: raising(leaf.create_event, "e", [value]),
    "get_child_mapping": lambda: board.get_child_mapping(),
    "get_child_type_mapping": lambda: board.get_child_type_mapping(),
    "get_input_child_mapping": lambda: board.get_input_child_mapping(),
    "get_legacy_input_child_mapping": lambda: board.get_legacy_input_child_mapping(),
    "child_loc": lambda: board.child_loc,
    "input_child_loc": lambda: board.input_child_loc,
    "get_child_by_name": lambda: board.get_child_by_name(key),
    "get_input_child_by_name": lambda: board.get_input_child_by_name("nobody"),
    "set_output": lambda: note.set_output(payload),
    "fill": lambda: board.fill(fill_data),
    "fill-inplace": lambda: board.fill(fill_data, inplace=True, generate=False),
    "fill-error": lambda: raising(board.fill, {key: [value]}),
    "parse_all": lambda: board.parse_all(parse_data),
    "parse": lambda: note.parse(value),
    "aparse": lambda: drive(note.aparse(value)),
    "aparse-abandoned": lambda: note.aparse(value).close(),
    "aparse_all": lambda: drive(board.aparse_all(parse_data)),
    "aparse_all-suspending": lambda: drive(with_suspend.aparse_all(suspend_data)),
    "aparse_all-thrown": lambda: raising(_thrown),
    "aparse_all-error": lambda: raising(board.aparse_all, [value]),
}


def _thrown():
    coro = with_suspend.aparse_all(suspend_data)
    coro.send(None)
    coro.throw(ValueError(value))


WATCHED = [board, leaf, note, key, payload, fill_data, parse_data, value, with_suspend, suspend_data, MoodyNote]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)
