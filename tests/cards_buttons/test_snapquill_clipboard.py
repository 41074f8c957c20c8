"""ClipboardButtonCard: a record of fields only, whose document is the plain
card document, and whose class text instructs the agents built from it."""
import inspect
import re
import typing
from dataclasses import MISSING, dataclass, fields, is_dataclass

import pytest

import zindora.fields.buttons.snapquill as snapquill
from zindora.fields.buttons.snapquill import ClipboardButtonCard
from zindora.fields.card import Card
from zindora.fields.style import CSSProperties


def test_record_fields_in_order():
    assert is_dataclass(ClipboardButtonCard) and issubclass(ClipboardButtonCard, Card)
    declared = [(f.name, f.type, f.default, f.default_factory) for f in fields(ClipboardButtonCard)]
    assert declared == [
        ("name", "str", MISSING, MISSING),
        ("title", "str", MISSING, MISSING),
        ("value", "Optional[str]", None, MISSING),
        ("icon_url", "Optional[str]", None, MISSING),
        ("icon_position", "Literal['start', 'end']", "start", MISSING),
        ("sx", "CSSProperties", MISSING, CSSProperties),
    ]
    hints = typing.get_type_hints(ClipboardButtonCard)
    assert hints["icon_position"] == typing.Literal["start", "end"]
    assert hints["sx"] is CSSProperties
    assert snapquill.CSSProperties is CSSProperties and snapquill.Card is Card
    # Fields only: every operation is the card model's.
    assert [n for n, v in vars(ClipboardButtonCard).items() if callable(v) and not n.startswith("_")] == []
    assert ClipboardButtonCard.generate is Card.generate
    with pytest.raises(TypeError):
        ClipboardButtonCard("n")


def test_document_of_a_minimal_card():
    card = ClipboardButtonCard("copy", "Copy it")
    doc = card.generate()
    assert doc == {"card": "ClipboardButtonCard", "data": {
        "name": "copy", "title": "Copy it", "value": None, "iconUrl": None, "iconPosition": "start", "sx": {}}}
    assert list(doc["data"]) == ["name", "title", "value", "iconUrl", "iconPosition", "sx"]
    assert card.children() == [card] and card.get_supported_events() == []
    with pytest.raises(RuntimeError, match="Required socketio support"):
        card.create_event("click")


@pytest.mark.parametrize("position", ["end", "middle", ""])
def test_document_carries_every_field(position):
    sx = CSSProperties(maxWidth="280px", backgroundColor="#f0f0f0")
    card = ClipboardButtonCard(name="walletId", title="Copy Wallet ID", value="0x3f", icon_url="i.svg",
                               icon_position=position, sx=sx)
    assert card.generate()["data"] == {"name": "walletId", "title": "Copy Wallet ID", "value": "0x3f",
                                       "iconUrl": "i.svg", "iconPosition": position,
                                       "sx": {"maxWidth": "280px", "backgroundColor": "#f0f0f0"}}


def test_default_styles_are_fresh():
    one, two = ClipboardButtonCard("a", "A"), ClipboardButtonCard("b", "B")
    assert one.sx == CSSProperties() == {}
    assert one.sx is not two.sx
    one.sx["color"] = "red"
    assert two.generate()["data"]["sx"] == {}


def test_type_tag_of_subclasses():
    plain_sub = type("PlainSub", (ClipboardButtonCard,), {})
    record_sub = dataclass(type("RecordSub", (ClipboardButtonCard,), {}))
    assert plain_sub("n", "t").generate()["card"] == "ClipboardButtonCard"
    assert record_sub("n", "t").generate()["card"] == "RecordSub"


def test_documentation_text_layout():
    doc = ClipboardButtonCard.__doc__
    assert doc.startswith("\n    ") and doc.endswith("\n    ")
    lines = doc.split("\n")[1:-1]
    blocks = "\n".join(lines).split("\n\n")
    summary = blocks[0].split("\n")
    assert len(summary) == 4 and all(re.match(r"^    \S", line) for line in summary)
    assert "'Copy'" in blocks[0] and "clipboard" in blocks[0]
    # One block per attribute entry, then the example; empty lines are empty.
    assert blocks[1].startswith("    Attributes:\n")
    entries = [blocks[1].split("\n", 1)[1]] + blocks[2:-1]
    heads = [e.split("\n")[0] for e in entries]
    assert heads == ["        name (str):", "        title (str):", "        value (Optional[str]):",
                     "        icon_url (Optional[str]):", '        icon_position (Literal["start", "end"]):',
                     "        sx (CSSProperties):"]
    for entry in entries:
        explanation = entry.split("\n")[1:]
        assert 2 <= len(explanation) <= 3
        assert all(re.match(r"^ {12}\S", line) for line in explanation)
    example = blocks[-1].split("\n")
    assert example[0] == "    Example:"
    assert example[1].startswith("        >>> ")
    assert all(line.startswith("        ... ") for line in example[2:])
    assert all(line == "" or line.startswith("    ") for line in lines)


def test_documentation_example_runs():
    example = ClipboardButtonCard.__doc__.split("Example:\n", 1)[1]
    source = "\n".join(line.strip()[4:] for line in example.split("\n") if line.strip())
    namespace = {"ClipboardButtonCard": ClipboardButtonCard}
    exec(source, namespace)
    card = namespace["card"]
    assert (card.name, card.title, card.icon_position) == ("walletId", "Copy Wallet ID", "end")
    assert card.sx == {"maxWidth": "280px", "backgroundColor": "#f0f0f0"}
    assert card.icon_url.endswith(".svg") and card.value.startswith("0x")
    assert str(inspect.signature(ClipboardButtonCard)).startswith("(name: 'str', title: 'str', value:")
