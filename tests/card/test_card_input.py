"""Input cards, parsing and filling from submitted data."""
import asyncio
from collections import OrderedDict
from dataclasses import dataclass
from typing import Any

import pytest

from zindora.fields.card import InputCard

from card_models import Board, Counter, MoodyNote, Note, sample_board


@dataclass
class Raw(InputCard):
    """Keeps InputCard's own parse and aparse."""

    name: str = "raw"


async def test_base_parse_and_aparse_return_the_value_itself():
    value = object()
    card = Raw()
    assert card.parse(value) is value
    assert card.parse(data=value) is value
    assert await card.aparse(value) is value
    assert await card.aparse(data=value) is value


async def test_aparse_returns_parse_result_without_awaiting_it():
    async def later():
        return "late"

    pending = later()

    @dataclass
    class Lazy(InputCard):
        name: str = "lazy"

        def parse(self, data: Any) -> Any:
            return pending

    assert await Lazy().aparse(1) is pending
    assert await pending == "late"


async def test_overriding_parse_changes_aparse():
    assert await Counter().aparse("41") == 41


def test_set_output():
    card = Note()
    assert card.set_output({"text": "new", "extra": 1}) is None
    assert (card.text, card.extra) == ("new", 1)
    with pytest.raises(TypeError):
        card.set_output({3: "x"})
    partial = Note()
    with pytest.raises(TypeError):
        partial.set_output({"text": "kept", 3: "x"})
    assert partial.text == "kept"


def test_fill_returns_document_of_a_filled_copy():
    board = sample_board()
    doc = board.fill({"first": {"text": "filled"}, MoodyNote: {"mood": "happy"}, "nobody": {"x": 1}})
    assert doc["card"] == "Board"
    assert doc["data"]["items"][0]["text"] == "filled"
    assert doc["data"]["items"][3]["items"][0]["mood"] == "happy"
    assert board.items[0].text == "a" and board.items[3].items[0].mood == "calm"


def test_fill_variants():
    board = sample_board()
    copy = board.fill({"live": {"use_mitt_support": True}}, generate=False)
    assert type(copy) is Board and copy is not board
    assert copy.items[2].use_mitt_support is True and board.items[2].use_mitt_support is False
    same = board.fill({"count": {"value": 9}}, inplace=True, generate=False)
    assert same is board and board.items[1].value == 9
    assert board.fill({}) == board.generate()
    leaf = Note(name="solo")
    assert leaf.fill({"solo": {"text": "own"}})["data"]["text"] == "own"
    assert leaf.text == ""
    # Truth values of the flags.
    assert board.fill({"count": {"value": 1}}, 1, 0) is board


def test_fill_failures_keep_applied_values():
    board = sample_board()
    with pytest.raises(TypeError) as err:
        board.fill({"first": {"text": "x"}, "count": [("value", 2)]}, inplace=True)
    assert str(err.value) == "Argument 'data' has incorrect type (expected dict, got list)"
    assert board.items[0].text == "x"


def test_parse_all():
    board = sample_board()
    data = {"count": "5", "first": "  hi  ", "live": "not input", "nobody": 1}
    result = board.parse_all(data)
    assert list(result.items()) == [("count", 5), ("first", "hi")]
    assert board.parse_all({}) == {}


async def test_aparse_all():
    board = sample_board()
    data = {"mood": " m ", "count": "2", "live": 1, "nobody": 1}
    assert list((await board.aparse_all(data)).items()) == [("mood", "m"), ("count", 2)]
    assert await board.aparse_all({}) == {}


async def test_aparse_all_awaits_children_one_after_another():
    log = []

    @dataclass
    class Slow(InputCard):
        name: str = "s"

        async def aparse(self, data: Any) -> Any:
            log.append(("start", self.name))
            await asyncio.sleep(0)
            log.append(("end", self.name))
            return data * 2

    board = Board(name="b", items=[Slow(name="a"), Slow(name="b2")])
    assert await board.aparse_all({"b2": 1, "a": 2}) == {"b2": 2, "a": 4}
    assert log == [("start", "b2"), ("end", "b2"), ("start", "a"), ("end", "a")]


async def test_parsing_uses_the_right_mappings():
    class Split(Board):
        def get_legacy_input_child_mapping(self):
            return {"legacy": self.items[0]}

        def get_input_child_mapping(self):
            return {"modern": self.items[1]}

    split = Split(name="s", items=[Note(name="a"), Counter(name="b")])
    assert split.parse_all({"legacy": " x ", "modern": "1"}) == {"legacy": "x"}
    assert await split.aparse_all({"legacy": " x ", "modern": "1"}) == {"modern": 1}


async def test_child_errors_propagate_unchanged():
    err = ValueError("bad value")

    @dataclass
    class Failing(InputCard):
        name: str = "f"

        def parse(self, data):
            raise err

    board = Board(name="b", items=[Failing()])
    with pytest.raises(ValueError) as caught:
        board.parse_all({"f": 1})
    assert caught.value is err
    with pytest.raises(ValueError) as caught:
        await board.aparse_all({"f": 1})
    assert caught.value is err


async def test_data_changing_size_while_walked():
    @dataclass
    class Growing(InputCard):
        name: str = "g"
        target: Any = None

        def parse(self, data):
            self.target["added"] = 1
            return data

    for run in ("parse_all", "aparse_all"):
        data = {}
        card = Growing(target=data)
        data["g"] = 1
        data["h"] = 2
        with pytest.raises(RuntimeError) as caught:
            result = getattr(card, run)(data)
            if run == "aparse_all":
                await result
        assert str(caught.value) == "dictionary changed size during iteration"


@pytest.mark.parametrize(
    "call",
    [
        lambda c, d: c.set_output(d),
        lambda c, d: c.fill(d),
        lambda c, d: c.parse_all(d),
        lambda c, d: c.aparse_all(d),
        lambda c, d: c.fill(data=d, inplace=True),
    ],
    ids=["set_output", "fill", "parse_all", "aparse_all", "fill-keywords"],
)
@pytest.mark.parametrize(
    "data, got",
    [(None, "NoneType"), ([], "list"), (OrderedDict(), "collections.OrderedDict"), ("x", "str")],
)
def test_data_must_be_a_dict(call, data, got):
    # aparse_all refuses it when called, before a coroutine exists.
    with pytest.raises(TypeError) as err:
        call(sample_board(), data)
    assert str(err.value) == f"Argument 'data' has incorrect type (expected dict, got {got})"
