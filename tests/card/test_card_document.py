"""The card module's top level, the Card base type, the content document and
the small utility operations."""
import copy as copy_module
import inspect
import typing
from dataclasses import dataclass, field, is_dataclass, make_dataclass
from typing import Any

import adaptix
import dataclasses_json
import dataclasses_jsonschema
import pytest

import zindora.fields.card as card_module
from zindora.fields.card import BASE_OPENAI_MODEL, NOT_AGENTIC_FIELDS, Card, CardCompilation, InputCard, TCard

from card_models import Board, Counter, Live, MoodyNote, Note, PlainNote, sample_board


def test_module_top_level_in_order():
    names = [n for n in vars(card_module) if not n.startswith("_")]
    assert names == [
        "inspect", "json", "uuid", "deepcopy",
        "MISSING", "dataclass", "field", "fields", "is_dataclass", "make_dataclass", "replace",
        "wraps",
        "Dict", "Optional", "Type", "Any", "List", "OrderedDict", "TypeVar", "ClassVar",
        "Retort", "Agent", "ModelSettings",
        "DataClassJsonMixin", "LetterCase", "dataclass_json", "JsonSchemaMixin", "SocketIOEvent",
        "CardCompilation", "TCard", "BASE_OPENAI_MODEL", "NOT_AGENTIC_FIELDS", "Card", "InputCard",
        "qexcompile",
    ]
    from zindora.sigrune import SocketIOEvent

    assert card_module.SocketIOEvent is SocketIOEvent
    assert card_module.deepcopy is copy_module.deepcopy
    assert card_module.Retort is adaptix.Retort


def test_constants():
    assert BASE_OPENAI_MODEL == "gpt-5-codex"
    assert NOT_AGENTIC_FIELDS == [
        "pathname", "kwargs", "deps_names", "use_centrifuge_support",
        "use_socketio_support", "use_mitt_support", "centrifuge_channel",
    ]
    assert isinstance(TCard, typing.TypeVar)
    assert TCard.__name__ == "TCard"
    assert TCard.__bound__ == typing.ForwardRef("Card")


def test_card_compilation_record():
    assert is_dataclass(CardCompilation)
    assert [f.name for f in CardCompilation.__dataclass_fields__.values()] == ["name", "content"]
    assert CardCompilation.__annotations__ == {"name": "str", "content": "Dict[str, Any]"}
    assert "Precompiled page containing card fields and lazily mapped events" in CardCompilation.__doc__
    assert CardCompilation.__module__ == "zindora.fields.card"
    c = CardCompilation("box", {"card": "Box", "data": {}})
    assert (c.name, c.content) == ("box", {"card": "Box", "data": {}})
    with pytest.raises(TypeError):
        CardCompilation("box")


def test_card_class():
    assert Card.__bases__ == (dataclasses_json.DataClassJsonMixin, dataclasses_jsonschema.JsonSchemaMixin)
    assert Card.to_dict is dataclasses_json.DataClassJsonMixin.to_dict
    assert not is_dataclass(Card) and not is_dataclass(InputCard)
    assert Card.__doc__ is None and InputCard.__doc__ is None
    # retort's annotation is the typing object: json_schema refuses ClassVar as text.
    assert Card.__annotations__ == {
        "compiled": "Optional[CardCompilation]",
        "retort": typing.ClassVar[adaptix.Retort],
    }
    hints = typing.get_type_hints(Card)
    assert hints["compiled"] == typing.Optional[CardCompilation]
    assert hints["retort"] == typing.ClassVar[adaptix.Retort]
    assert Card.compiled is None
    assert isinstance(Card.retort, adaptix.Retort)
    assert Note.retort is Card.retort and Board.compiled is None
    assert Card.dataclass_json_config == {"letter_case": dataclasses_json.LetterCase.CAMEL}
    assert InputCard.__bases__ == (Card,)
    assert [n for n in vars(InputCard) if not n.startswith("_")] == ["parse", "aparse"]
    with pytest.raises(TypeError):
        Card(1)
    with pytest.raises(TypeError):
        InputCard(name="x")


def test_card_members_in_class_body_order():
    members = [n for n in vars(Card) if not n.startswith("_")][:28]
    assert members == [
        "compiled", "retort",
        "as_agent", "generate", "diff", "apply_patch", "children", "clear", "fill", "aparse_all", "parse_all",
        "set_output",
        "get_child_mapping", "get_child_type_mapping", "get_input_child_mapping",
        "get_legacy_input_child_mapping", "child_loc", "input_child_loc",
        "get_child_by_name", "get_input_child_by_name", "copy", "replaced",
        "get_supported_events", "as_event_tools", "create_event", "is_custom_card_type", "redirect_url",
        "debug",
    ]
    kinds = {n: type(inspect.getattr_static(Card, n)).__name__ for n in members[2:]}
    assert kinds["child_loc"] == kinds["input_child_loc"] == "property"
    assert kinds["is_custom_card_type"] == "classmethod"
    assert kinds["redirect_url"] == "staticmethod"
    assert kinds["as_agent"] == "classmethod"


@pytest.mark.parametrize(
    "fn, text",
    [
        (Card.generate, "(self) -> 'Dict[str, Any]'"),
        (Card.children, "(self) -> \"List['Card']\""),
        (Card.clear, "(self)"),
        (Card.get_supported_events, "(self) -> 'List[str]'"),
        (Card.copy, "(self) -> \"'Card'\""),
        (Card.replaced, "(self, **kwargs: 'Any') -> \"'Card'\""),
        (Card.is_custom_card_type, "(card_type: \"Type['Card']\")"),
        (Card.redirect_url, "(to: 'Optional[str]', **kwargs: 'Any') -> 'Optional[str]'"),
        (Card.create_event, "(self, event_name: 'str', data: 'Optional[Dict[str, Any]]' = None) -> 'SocketIOEvent'"),
        (Card.fill, "(self, data: 'Dict[str, Any]', inplace: 'bool' = False, generate: 'bool' = True) -> 'Any'"),
        (Card.parse_all, "(self, data: 'Dict[str, Any]') -> 'Dict[str, Any]'"),
        (Card.aparse_all, "(self, data: 'Dict[str, Any]') -> 'Dict[str, Any]'"),
        (Card.set_output, "(self, data: 'Dict[str, Any]') -> 'None'"),
        (Card.get_child_by_name, "(self, name: 'str') -> \"Optional['Card']\""),
        (Card.get_input_child_by_name, "(self, name: 'str') -> \"Optional['InputCard']\""),
        (Card.get_child_type_mapping, "(self) -> \"Dict[Type['Card'], 'Card']\""),
        (Card.child_loc.fget, "(self) -> 'Dict[str | Type[TCard], TCard]'"),
        (InputCard.parse, "(self, data: 'Any') -> 'Any'"),
        (InputCard.aparse, "(self, data: 'Any') -> 'Any'"),
    ],
)
def test_signatures_keep_annotation_text(fn, text):
    assert str(inspect.signature(fn)) == text


def test_parse_annotations_are_text():
    assert InputCard.parse.__annotations__ == {"data": "Any", "return": "Any"}
    assert typing.get_type_hints(InputCard.parse) == {"data": Any, "return": Any}


# ---- generate ------------------------------------------------------------


@dataclass
class Empty(Card):
    pass


class Undecorated(Note):
    pass


@pytest.mark.parametrize(
    "card, doc",
    [
        (Empty(), {"card": "Empty", "data": {}}),
        (Undecorated(name="u", text="t"), {"card": "Note", "data": {"name": "u", "text": "t", "tags": []}}),
        (MoodyNote(), {"card": "MoodyNote", "data": {"name": "note", "text": "", "tags": [], "mood": "calm"}}),
        (
            Live(centrifuge_channel="c"),
            {
                "card": "Live",
                "data": {
                    "name": "live", "useSocketioSupport": False, "useCentrifugeSupport": False,
                    "useMittSupport": False, "centrifugeChannel": "c",
                },
            },
        ),
        (
            make_dataclass("Made", [("first_value", int, 1)], bases=(Card,))(),
            {"card": "Made", "data": {"firstValue": 1}},
        ),
    ],
)
def test_generate_documents(card, doc):
    out = card.generate()
    assert out == doc
    assert list(out) == ["card", "data"]


def test_generate_nests_held_cards_as_plain_dictionaries():
    board = Board(name="b", items=[Note(name="n", text="x")], meta={"inner": Counter(value=3)})
    assert board.generate() == {
        "card": "Board",
        "data": {
            "name": "b",
            "title": "",
            "items": [{"name": "n", "text": "x", "tags": []}],
            "meta": {"inner": {"name": "counter", "value": 3}},
        },
    }


def test_generate_uses_the_cards_own_to_dict():
    @dataclass
    class Custom(Card):
        value: int = 1

        def to_dict(self, encode_json=False):
            return {"own": self.value}

    assert Custom().generate() == {"card": "Custom", "data": {"own": 1}}


@pytest.mark.parametrize("card", [Card(), InputCard(), type("Bare", (Card,), {})()])
def test_generate_without_dataclass_raises_stop_iteration(card):
    with pytest.raises(StopIteration):
        card.generate()


# ---- card tree protocol and utilities ---------------------------------------


def test_leaf_tree_protocol():
    note = Note()
    first, second = note.children(), note.children()
    assert first == [note] and first[0] is note and first is not second
    events = note.get_supported_events()
    assert events == [] and events is not note.get_supported_events()
    before = note.generate()
    assert note.clear() is None
    assert note.generate() == before


def test_copy_is_deep_and_shares_class_attributes():
    board = sample_board()
    twin = board.copy()
    assert type(twin) is Board and twin == board and twin is not board
    assert all(a is not b for a, b in zip(twin.items, board.items))
    twin.items[0].text = "changed"
    twin.title = "other"
    assert board.items[0].text == "a" and board.title == "Settings"
    assert twin.retort is board.retort and twin.compiled is None


def test_replaced():
    note = Note(name="n", text="t", tags=["a"])
    same = note.replaced()
    assert same == note and same is not note
    other = note.replaced(text="u")
    assert (other.name, other.text, other.tags) == ("n", "u", ["a"])
    assert note.text == "t"
    with pytest.raises(TypeError):
        note.replaced(nope=1)


def test_replaced_runs_post_init_again():
    @dataclass
    class Doubled(Card):
        value: int = 1
        double: int = field(init=False, default=0)

        def __post_init__(self):
            self.double = self.value * 2

    assert Doubled(2).replaced(value=5).double == 10


@pytest.mark.parametrize("card, name", [(Card(), "Card"), (InputCard(), "InputCard")])
def test_replaced_on_non_dataclass(card, name):
    with pytest.raises(TypeError) as err:
        card.replaced(a=1)
    assert str(err.value) == name + " is not a dataclass, cannot call .replace()"


@pytest.mark.parametrize(
    "value, expected",
    [
        (Card, False),
        (InputCard, False),
        (Note, False),
        (Board, False),
        (MoodyNote, True),
        (PlainNote, True),
        (type("MixedFirst", (type("Mixin", (), {}), Note), {}), False),
        (Note(), False),
        (3, False),
        (None, False),
        (int, False),
    ],
)
def test_is_custom_card_type(value, expected):
    assert Card.is_custom_card_type(value) is expected
    assert Note().is_custom_card_type(value) is expected


@pytest.mark.parametrize(
    "to, kwargs, expected",
    [
        (None, {"a": 1}, None),
        ("/p", {}, "/p"),
        ("", {}, ""),
        ("/p", {"a": None}, "/p"),
        ("", {"a": None, "b": None}, ""),
        ("/p", {"page": 2, "q": None}, "/p?page=2"),
        ("/p", {"a": True, "b": 2.5, "c": "x"}, "/p?a=True&b=2.5&c=x"),
        ("/p?x=1", {"page": 2}, "/p?x=1&page=2"),
        ("/p?x=1&", {"page": 2}, "/p?x=1&page=2"),
        ("/p?", {"page": 2}, "/p?&page=2"),
        ("/p&", {"page": 2}, "/p&?page=2"),
        ("/p", {"k": "a&b=c?d e", "é": "ü"}, "/p?k=a&b=c?d e&é=ü"),
        ("/p", {"z": 1, "a": 2}, "/p?z=1&a=2"),
    ],
)
def test_redirect_url(to, kwargs, expected):
    assert Card.redirect_url(to, **kwargs) == expected
    assert Note().redirect_url(to=to, **kwargs) == expected


def test_redirect_url_formats_like_an_f_string():
    class Shown:
        def __format__(self, spec):
            return "shown"

    assert Card.redirect_url("/p", v=Shown()) == "/p?v=shown"


class Text(str):
    """A subclass of text: refused where text is declared."""


@pytest.mark.parametrize("to", [3, b"/p", ["/p"], Text("/p")])
def test_redirect_url_rejects_non_text(to):
    with pytest.raises(TypeError) as err:
        Card.redirect_url(to, a=1)
    assert str(err.value) == (
        f"Argument 'to' has incorrect type (expected str, got {type(to).__name__})"
    )
