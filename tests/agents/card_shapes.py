"""Card classes in the shapes developers write in ordinary Python, for the
agent tests: hooks on bases, metaclasses, generics, schema overrides that
call super(), defaults that are cards or plain records, classes made inside a
function, self-references."""
from abc import ABCMeta
from dataclasses import KW_ONLY, dataclass, field
from typing import ClassVar, Generic, List, Optional, TypeVar

from dataclasses_jsonschema import JsonSchemaMixin

from zindora.fields.card import Card
from zindora.fields.containers.box import BoxCard

T = TypeVar("T")


@dataclass
class Badge(Card):
    """A badge whose label is sent as "text"."""

    label: str = ""

    @classmethod
    def field_mapping(cls):
        return {**super().field_mapping(), "label": "text"}


@dataclass
class Labelled(Card):
    """A title and a badge; its schema is marked by its own override."""

    title: str = ""
    badge: Optional[Badge] = None

    @classmethod
    def json_schema(cls, embeddable=False, **kwargs):
        schema = super().json_schema(embeddable=embeddable, **kwargs)
        return {**schema, "x-labelled": True}


@dataclass
class Holder(Card, Generic[T]):
    """A generic holder with plain fields."""

    title: str = ""
    count: int = 0


REGISTRY = {}


@dataclass
class Registered(Card):
    """Registers every subclass by name."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        REGISTRY[cls.__name__] = cls


@dataclass
class Poster(Registered):
    """A registered poster."""

    title: str = ""


@dataclass
class Wall(Card):
    """Registered posters, reached through a field."""

    main: Optional[Poster] = None
    more: List[Poster] = field(default_factory=list)


class Kinded(Card):
    """Every subclass must say its kind in its body."""

    kind: ClassVar[str]

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        if "kind" not in cls.__dict__:
            raise TypeError(f"{cls.__name__} must set kind")


@dataclass
class Notice(Kinded):
    """A notice of a kind."""

    kind = "notice"
    text: str = ""


class Counting(ABCMeta):
    """A metaclass that counts the classes it makes and initialises."""

    made: ClassVar[List[str]] = []
    initialised: ClassVar[List[str]] = []

    def __new__(mcls, name, bases, namespace, **kwargs):
        Counting.made.append(name)
        return super().__new__(mcls, name, bases, namespace, **kwargs)

    def __init__(cls, name, bases, namespace, **kwargs):
        Counting.initialised.append(name)
        super().__init__(name, bases, namespace, **kwargs)


@dataclass
class Metered(Card, metaclass=Counting):
    """A card made by a metaclass of its own."""

    level: int = 0


@dataclass
class Gauge(Metered):
    """A card whose base's metaclass is the developer's."""

    unit: str = "%"


@dataclass
class Keyed(Card):
    """Keyword-only fields after a marker."""

    title: str
    _: KW_ONLY
    size: int = 1
    box: Optional[BoxCard] = None


@dataclass
class Caption(Card):
    """Text under a picture."""

    text: str = "caption"


@dataclass
class Pictured(Card):
    """A picture whose caption defaults to a card."""

    url: str = ""
    caption: Caption = field(default_factory=Caption)
    notes: List[Caption] = field(default_factory=lambda: [Caption("one")])


@dataclass
class Point(JsonSchemaMixin):
    """A plain record of the schema library, not a card."""

    x: int = 0
    y: int = 0


@dataclass
class Plotted(Card):
    """A card whose fields are plain records."""

    origin: Point = field(default_factory=Point)
    points: List[Point] = field(default_factory=lambda: [Point(1, 2)])


@dataclass
class Node(Card):
    """A tree of nodes that refer to their own class by name."""

    label: str = ""
    children: List["Node"] = field(default_factory=list)
    parent: Optional["Node"] = None


def made_inside():
    """Card classes made inside a function, one holding the other."""

    @dataclass
    class Inner(Card):
        """A local card."""

        text: str = ""

    @dataclass
    class Outer(Card):
        """Holds local cards and a shipped box."""

        inner: Inner
        more: List[Inner] = field(default_factory=list)
        box: Optional[BoxCard] = None

    return Outer


Outer = made_inside()



@dataclass
class Broken(Card):
    """A default the schema cannot write, met after a card field was described."""

    badge: Optional[Badge] = None
    origin: Point = field(default_factory=lambda: "not a point")
