"""Values and card classes for the document tests, and the comparison that
decides whether two conversions are the same: equal values of the same types,
keys in the same order, and the same sharing with the converted card (a value
is either the very object the card holds in both results, or new in both)."""
import dataclasses
import datetime
import decimal
import enum
import math
import uuid
from collections import OrderedDict
from typing import Any, List, Optional

from dataclasses_json import DataClassJsonMixin, LetterCase, Undefined, config, dataclass_json

from zindora.fields.card import Card


class Color(enum.Enum):
    RED = "red"
    BLUE = 2


class Perm(enum.IntFlag):
    R = 4
    W = 2


class Mood(str, enum.Enum):
    CALM = "calm"


class Text(str):
    pass


class Number(int):
    pass


class Items(list):
    pass


class Table(dict):
    pass


@dataclasses.dataclass
class Point:
    """A record that is not a card: converted with no letter case."""

    x_pos: Any = 0
    y_pos: Any = None


@dataclasses.dataclass
class Leaf(Card):
    leaf_value: Any = None
    use_socketio_support: bool = False


@dataclasses.dataclass
class Holder(Card):
    held_items: List[Any] = dataclasses.field(default_factory=list)
    centrifuge_channel: Optional[str] = None


class Undecorated(Leaf):
    """Tagged with its dataclass ancestor's name."""


@dataclasses.dataclass
class OwnDict(Card):
    some_value: Any = None

    def to_dict(self, encode_json=False):
        return {"own": self.some_value}


@dataclasses.dataclass
class WithMetadata(Card):
    plain_value: Any = None
    renamed: Any = dataclasses.field(default=None, metadata=config(field_name="other_name"))
    encoded: Any = dataclasses.field(default=None, metadata=config(encoder=repr))
    maybe: Any = dataclasses.field(default=None, metadata=config(exclude=lambda v: v is None))


@dataclass_json(letter_case=LetterCase.KEBAB)
@dataclasses.dataclass
class Kebab(Card):
    kebab_value: Any = None
    other_value: Any = None


@dataclass_json(undefined=Undefined.EXCLUDE)
@dataclasses.dataclass
class Catching(Card):
    known_value: Any = None
    other_value: Any = None


@dataclasses.dataclass
class Clashing(Card):
    """Two fields that camelCase to the same key."""

    a_b: Any = None
    aB: Any = None


@dataclasses.dataclass
class Mixin(DataClassJsonMixin):
    """A dataclasses-json record that is not a card."""

    mixin_value: Any = None


RECORD_CLASSES = [Leaf, Holder, Undecorated, OwnDict, WithMetadata, Kebab, Catching, Clashing]


def outcome(fn):
    try:
        return ("ok", fn())
    except Exception as e:  # the comparison includes the failure
        return ("error", type(e), str(e))


def reference_document(card):
    """What generate answered before it was native: the tag search, then the
    card's own to_dict through dataclasses-json."""
    tag = next(c.__name__ for c in card.__class__.__mro__ if "__dataclass_fields__" in c.__dict__)
    return {"card": tag, "data": card.to_dict()}


def reachable_ids(obj, seen=None):
    """Ids of every object the card holds, through records and containers."""
    seen = set() if seen is None else seen
    if id(obj) in seen:
        return seen
    seen.add(id(obj))
    if dataclasses.is_dataclass(obj) and not isinstance(obj, type):
        for f in dataclasses.fields(obj):
            reachable_ids(getattr(obj, f.name), seen)
    elif isinstance(obj, dict):
        for k, v in obj.items():
            reachable_ids(k, seen)
            reachable_ids(v, seen)
    elif isinstance(obj, (list, tuple, set, frozenset)):
        for v in obj:
            reachable_ids(v, seen)
    return seen


def assert_same(got, want, held=frozenset(), path="$"):
    assert type(got) is type(want), f"{path}: {type(got)} != {type(want)}"
    assert (id(got) in held) == (id(want) in held), f"{path}: shared with the card in one result only"
    if isinstance(want, dict):
        assert list(got) == list(want), f"{path}: keys {list(got)} != {list(want)}"
        for (gk, gv), (wk, wv) in zip(got.items(), want.items()):
            assert_same(gk, wk, held, f"{path}.key({wk!r})")
            assert_same(gv, wv, held, f"{path}[{wk!r}]")
    elif isinstance(want, (list, tuple)):
        assert len(got) == len(want), f"{path}: lengths differ"
        for i, (g, w) in enumerate(zip(got, want)):
            assert_same(g, w, held, f"{path}[{i}]")
    elif isinstance(want, float) and math.isnan(want):
        assert math.isnan(got), path
    elif isinstance(want, complex):
        assert repr(got) == repr(want), path
    else:
        assert got == want, f"{path}: {got!r} != {want!r}"


def assert_same_outcome(got, want, held=frozenset()):
    assert got[0] == want[0], f"{got} != {want}"
    if got[0] == "ok":
        assert_same(got[1], want[1], held)
    else:
        assert got[1:] == want[1:]


SAMPLE_LEAVES = [
    None, True, 0, -7, 2.5, float("nan"), "text", b"raw", 1 + 2j, Color.RED, Perm.R | Perm.W, Mood.CALM,
    datetime.date(2024, 1, 2), datetime.datetime(2024, 1, 2, 3, 4, 5), uuid.UUID(int=5),
    decimal.Decimal("1.50"), Text("sub"), Number(3),
]


def sample_page(size: int) -> Holder:
    return Holder(held_items=[Leaf(leaf_value={"n": i, "at": (i, "x"), "tags": ["a", "b"]}) for i in range(size)],
                  centrifuge_channel="c")


__all__ = ["OrderedDict"]
