# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from adaptix import Retort
from agents import Agent
from dataclasses import dataclass
from dataclasses_json import DataClassJsonMixin
from dataclasses_jsonschema import JsonSchemaMixin
from typing import Any
from typing import ClassVar
from typing import Dict
from typing import List
from typing import Optional
from typing import Type
from typing import TypeVar
from typing import Union
from zindora.sigrune import SocketIOEvent

@dataclass
class CardCompilation:
    """Precompiled page containing card fields and lazily mapped events.

    name: name of the component
    content: content generated at compilation
    """
    name: str
    content: Dict[str, Any]

TCard = TypeVar("TCard", bound="Card")
BASE_OPENAI_MODEL: str
NOT_AGENTIC_FIELDS: List[str]

class Card(DataClassJsonMixin, JsonSchemaMixin):  # type: ignore[misc]
    """Base of every card: content documents, child lookup, input, events, JSON Patch compilation and agents."""
    compiled: Optional[CardCompilation] = ...
    retort: ClassVar[Retort] = ...
    @classmethod
    def as_agent(cls, tools: Optional[List[Any]] = ..., mcp_servers: Optional[List[Any]] = ..., model: str = ..., instructions: Optional[str] = ...) -> Agent[Any]:
        """An agent that fills in this card class's fields from a design link or a description of a component."""
    @classmethod
    def _encode_field(cls, field_type: Any, value: Any, omit_none: bool) -> Any: ...
    def generate(self) -> Dict[str, Any]:
        """The card's content document: its type tag under "card", its camelCase fields under "data"."""
    def diff(self, other: Card) -> Any:
        """The JSON Patch that turns this card's content document into the other's."""
    def apply_patch(self, patch: Any) -> Any:
        """This card's content document with the JSON Patch applied."""
    def children(self) -> List['Card']:
        """The card and the cards it holds, flattened, as the child lookups walk them."""
    def clear(self) -> None:
        """The card's reset hook: a container passes it on to the card it holds."""
    def fill(self, data: Dict[Any, Dict[str, Any]], inplace: bool = ..., generate: bool = ...) -> Any:
        """Set the attributes of the children that data's keys name, on the card or a copy; its document or the card."""
    async def aparse_all(self, data: Dict[str, Any]) -> Dict[str, Any]:
        """Parse each input child's value in data by its name, awaiting each."""
    def parse_all(self, data: Dict[str, Any]) -> Dict[str, Any]:
        """Parse each input child's value in data by its name."""
    def set_output(self, data: Dict[str, Any]) -> None:
        """Set the card's attributes from the dictionary's keys and values."""
    def get_child_mapping(self) -> Dict[str, 'Card']:
        """The cards of children() by their name."""
    def get_child_type_mapping(self) -> Dict[Type['Card'], 'Card']:
        """The cards of children() by their class, when that is a custom card type."""
    def get_input_child_mapping(self) -> Dict[str, 'InputCard']:
        """The input cards of children() by their name."""
    def get_legacy_input_child_mapping(self) -> Dict[str, 'InputCard']:
        """The input cards of children() by their name, as input_child_loc reads them."""
    @property
    def child_loc(self) -> Dict[Union[str, Type[Card], None], Card]:
        """A new dictionary of the cards of children(): by name, then by class for custom card types."""
    @property
    def input_child_loc(self) -> Dict[str, 'InputCard']:
        """A new dictionary of the input cards of children() by name."""
    def get_child_by_name(self, name: str) -> Optional['Card']:
        """The card named name among children(), or None."""
    def get_input_child_by_name(self, name: str) -> Optional['InputCard']:
        """The input card named name among children(), or None."""
    def copy(self: TCard) -> TCard:
        """A deep copy of the card, of the card's own class."""
    def replaced(self: TCard, **kwargs: Any) -> TCard:
        """A new card of the same class with the given fields replaced."""
    def get_supported_events(self) -> List[str]:
        """The names of the events this card can send, for the start-up report."""
    def as_event_tools(self, strict_mode: bool = ..., skip_unschemable: bool = ...) -> List[Any]:
        """Port `create_*_event` methods of this Card to openai-agents function tools.

        Every bound method of this instance whose name matches `create_<name>_event`
        is wrapped with `agents.function_tool`. The method's docstring becomes the
        tool description (falling back to a generic one) and its signature is
        parsed into the tool's JSON schema.

        Args:
            strict_mode: Passed through to `function_tool`. Defaults to False
                because many event methods accept loose union or `Card` types
                that OpenAI strict JSON schema cannot express.
            skip_unschemable: When True (the default), silently drop any
                `create_*_event` method whose signature cannot be turned into a
                JSON schema (for example one that accepts raw `Card` values).
                When False, let the underlying error propagate.
        """
    def create_event(self, event_name: str, data: Optional[Dict[str, Any]] = ...) -> SocketIOEvent:
        """The event event_name with its payload, on this card's channel."""
    @classmethod
    def is_custom_card_type(cls, card_type: Type['Card']) -> bool:
        """Whether card_type is a card class of your own: the next class in its MRO is a card record."""
    @staticmethod
    def redirect_url(to: Optional[str], **kwargs: Any) -> Optional[str]:
        """The address to with the keywords as its query string, or to unchanged."""
    def debug(self, use_socketio_support: bool = ...) -> None:
        """Serve this card alone on a debug page until the server stops."""


class InputCard(Card):
    """A card that parses the value submitted for it (by default unchanged)."""
    def parse(self, data: Any) -> Any:
        """The value submitted for this card, parsed."""
    async def aparse(self, data: Any) -> Any:
        """The value submitted for this card, parsed, awaitable."""

def qexcompile(card_type: Type[TCard]) -> Type[TCard]:
    """Compile a custom card class: every instance then generates a JSON Patch
    against one base document, computed now from an instance named by a random
    hex id, instead of its full content document.

    The class qualifies when the next class in its method resolution order is a
    concrete card class (a card record: a dataclass card such as HTMLEmbedCard,
    or one of your own) and its __init__ takes exactly (self, name):

        @qexcompile
        class Banner(HTMLEmbedCard):
            def __init__(self, name): super().__init__(name, "<p>Welcome!</p>")

    A record class derived from Card itself raises RuntimeError "Compilation can
    be applied only for custom cards"; a constructor with other parameters (a
    dataclass subclass of a concrete card takes all of its parent's fields)
    raises RuntimeError "Custom card must have no initial arguments except
    'name'". Returns the class itself, with a new generate and its base
    document as the CardCompilation record `compiled`.
    """
