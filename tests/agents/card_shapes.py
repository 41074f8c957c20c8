"""Card classes in the shapes developers write in ordinary Python, for the
agent tests: hooks on bases, metaclasses, generics, schema overrides that
call super(), defaults that are cards or plain records, classes made inside a
function, self-references."""
import functools
from abc import ABCMeta
from dataclasses import KW_ONLY, InitVar, dataclass, field
from typing import Annotated, ClassVar, Generic, List, NewType, Optional, Type, TypeVar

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


# Shapes whose schema overrides run where they were written.

def logged(method):
    """A decorator in the usual functools.wraps style."""

    @functools.wraps(method)
    def run(*args, **kwargs):
        return method(*args, **kwargs)

    return run


@dataclass
class Wrapped(Card):
    """A json_schema override behind a functools.wraps decorator."""

    title: str = ""

    @classmethod
    @logged
    def json_schema(cls, *args, **kwargs):
        return {**super().json_schema(*args, **kwargs), "x-wrapped": True}


@dataclass
class Cached(Card):
    """A field_mapping override cached by functools.cache."""

    title: str = ""

    @classmethod
    @functools.cache
    def field_mapping(cls):
        return {**super().field_mapping(), "title": "heading"}


class loud_classmethod(classmethod):
    """A classmethod subclass, as some libraries ship."""


@dataclass
class Loud(Card):
    """A json_schema override made by a classmethod subclass."""

    title: str = ""

    @loud_classmethod
    def json_schema(cls, *args, **kwargs):
        return {**super().json_schema(*args, **kwargs), "x-loud": True}


@dataclass
class Named(Card):
    """An override naming its own class in super()."""

    title: str = ""

    @classmethod
    def json_schema(cls, *args, **kwargs):
        return {**super(Named, cls).json_schema(*args, **kwargs), "x-named": True}


class Versioned:
    """A marker base: its cards say their version in the schema."""

    version = 2


@dataclass
class Release(Card, Versioned):
    """A card that says its version when it is a Versioned one."""

    title: str = ""

    @classmethod
    def json_schema(cls, *args, **kwargs):
        schema = super().json_schema(*args, **kwargs)
        if issubclass(cls, Versioned):
            schema = {**schema, "x-version": cls.version}
        return schema


class Themed(ABCMeta):
    """A card metaclass with a method the cards' overrides call."""

    def theme(cls):
        return "dark"


@dataclass
class Dark(Card, metaclass=Themed):
    """A card whose override calls its metaclass."""

    title: str = ""

    @classmethod
    def json_schema(cls, *args, **kwargs):
        return {**super().json_schema(*args, **kwargs), "x-theme": cls.theme()}


class Tracing(type):
    """A mixin metaclass that writes down every class it orders or changes."""

    seen: ClassVar[List[str]] = []

    def mro(cls):
        Tracing.seen.append(f"mro {cls.__name__}")
        return super().mro()

    def __setattr__(cls, name, value):
        Tracing.seen.append(f"set {cls.__name__}.{name}")
        super().__setattr__(name, value)


class Traced(metaclass=Tracing):
    """A plain mixin made by that metaclass."""


class TracedMeta(Tracing, ABCMeta):
    """What a card on that mixin is made by."""


@dataclass
class Mixed(Card, Traced, metaclass=TracedMeta):
    """A card on a mixin whose metaclass traces."""

    title: str = ""
    box: Optional[BoxCard] = None


class Plugin(Card):
    """Plugins are listed by __subclasses__()."""


@dataclass
class PluginCard(Plugin):
    """A plugin card holding a box."""

    title: str = ""
    box: Optional[BoxCard] = None


class Hooked(Card):
    """A card base with a subclass hook that writes down every call."""

    calls: ClassVar[List[str]] = []

    @classmethod
    def __subclasshook__(cls, other):
        Hooked.calls.append(getattr(other, "__name__", "?"))
        return NotImplemented


@dataclass
class Hooking(Hooked):
    """A card of that base."""

    title: str = ""


@dataclass(kw_only=True)
class CaptionedBox(BoxCard):
    """A box with a required caption after the box's defaulted fields."""

    caption: str


@dataclass
class Album(Card):
    """A card reaching a keyword-only box through a field."""

    cover: Optional[CaptionedBox] = None


@dataclass
class Marked(Card):
    """A required field after a keyword-only marker and defaulted fields."""

    title: str = ""
    _: KW_ONLY
    label: str
    box: Optional[BoxCard] = None


# Kinds behind a NewType, which the schema library sees through.

Cover = NewType("Cover", BoxCard)
Spot = NewType("Spot", Point)
Slot = NewType("Slot", Card)


@dataclass
class Covered(Card):
    """A box, a plain record and a card, each behind a NewType."""

    cover: Optional[Cover] = None
    spots: List[Spot] = field(default_factory=list)
    slot: Optional[Slot] = None


@dataclass
class Spotted(Card):
    """Reaches a record holding a plain record behind a NewType."""

    origin: Optional["Pinned"] = None


@dataclass
class Pinned(Card):
    """A record whose point stands behind a NewType."""

    spot: Optional[Spot] = None


SET_NAME_CALLS = []


class Tag(str):
    """A text default that wants to know the class it is set on."""

    def __set_name__(self, owner, name):
        SET_NAME_CALLS.append(f"{owner.__qualname__}.{name}")

    def __deepcopy__(self, memo):
        # Immutable (the library deep-copies a default it writes).
        return self


@dataclass
class Tagged(Card):
    """A descriptor default beside a box, so the agent makes a record."""

    tag: str = Tag("new")
    box: Optional[BoxCard] = None


# Shapes the schema library cannot describe, or whose answer could never
# become the class: the agent is refused with an error naming the field.

@dataclass
class Loose(Card):
    """A field typed by the schema library's base, which is no record."""

    title: str = ""
    anything: Optional[JsonSchemaMixin] = None


@dataclass
class Framing(Card):
    """A record holding a card that needs an init-only value to be made."""

    box: BoxCard
    scale: InitVar[int]


@dataclass
class Gallery(Card):
    """A card reaching that record."""

    frame: Optional[Framing] = None


# Kinds behind wrappers the library describes as {}: asked for as the plain kind.

@dataclass
class GBox(Card, Generic[T]):
    """A generic record holding a card."""

    child: Optional[Card] = None


@dataclass
class Boxes(Card):
    """A parameterised generic record holding a card."""

    box: Optional[GBox[int]] = None


@dataclass
class Noted(Card):
    """A box behind Annotated."""

    box: Optional[Annotated[BoxCard, "the cover"]] = None


@dataclass
class NotedCard(Card):
    """Card itself behind Annotated."""

    body: Annotated[Card, "any card"] = None


# Refused again: a card inside a generic class that is no record.

class Sleeve(Generic[T]):
    """A generic class that is no record."""


@dataclass
class Sleeved(Card):
    """A box only a generic class that is no record holds."""

    box: Optional[Sleeve[BoxCard]] = None


class Shape:
    """A plain class, given as a default."""


@dataclass
class Shaped(Card):
    """A default the JSON of a schema cannot hold, beside a box."""

    box: Optional[BoxCard] = None
    kind: Type[Shape] = Shape
