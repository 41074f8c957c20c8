# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from adaptix import Retort
from agents import Agent
from agents import ModelSettings
from copy import deepcopy
from dataclasses import MISSING
from dataclasses import dataclass
from dataclasses import field
from dataclasses import fields
from dataclasses import is_dataclass
from dataclasses import make_dataclass
from dataclasses import replace
from dataclasses_json import DataClassJsonMixin
from dataclasses_json import LetterCase
from dataclasses_json import dataclass_json
from dataclasses_jsonschema import JsonSchemaMixin
from functools import wraps
from typing import Any
from typing import ClassVar
from typing import Dict
from typing import List
from typing import Optional
from typing import OrderedDict
from typing import Type
from typing import TypeVar
from zindora.sigrune import SocketIOEvent
import inspect
import json
import uuid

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
    compiled: Optional[CardCompilation] = ...
    retort: ClassVar[Retort] = ...
    @classmethod
    def as_agent(cls, tools: Optional[List[Any]] = ..., mcp_servers: Optional[List[Any]] = ..., model: str = ..., instructions: Optional[str] = ...) -> Agent[Any]: ...
    @classmethod
    def _encode_field(cls, field_type: Any, value: Any, omit_none: bool) -> Any: ...
    def generate(self) -> Dict[str, Any]: ...
    def diff(self, other: Card) -> Any: ...
    def apply_patch(self, patch: Any) -> Any: ...
    def children(self) -> List['Card']: ...
    def clear(self) -> None: ...
    def fill(self, data: Dict[Any, Dict[str, Any]], inplace: bool = ..., generate: bool = ...) -> Any: ...
    async def aparse_all(self, data: Dict[str, Any]) -> Dict[str, Any]: ...
    def parse_all(self, data: Dict[str, Any]) -> Dict[str, Any]: ...
    def set_output(self, data: Dict[str, Any]) -> None: ...
    def get_child_mapping(self) -> Dict[str, 'Card']: ...
    def get_child_type_mapping(self) -> Dict[Type['Card'], 'Card']: ...
    def get_input_child_mapping(self) -> Dict[str, 'InputCard']: ...
    def get_legacy_input_child_mapping(self) -> Dict[str, 'InputCard']: ...
    @property
    def child_loc(self) -> Dict[str | Type[TCard], TCard]: ...
    @property
    def input_child_loc(self) -> Dict[str, 'InputCard']: ...
    def get_child_by_name(self, name: str) -> Optional['Card']: ...
    def get_input_child_by_name(self, name: str) -> Optional['InputCard']: ...
    def copy(self) -> Card: ...
    def replaced(self, **kwargs: Any) -> Card: ...
    def get_supported_events(self) -> List[str]: ...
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
    def create_event(self, event_name: str, data: Optional[Dict[str, Any]] = ...) -> SocketIOEvent: ...
    @classmethod
    def is_custom_card_type(cls, card_type: Type['Card']) -> bool: ...
    @staticmethod
    def redirect_url(to: Optional[str], **kwargs: Any) -> Optional[str]: ...
    def debug(self, use_socketio_support: bool = ...) -> None: ...


class InputCard(Card):
    def parse(self, data: Any) -> Any: ...
    async def aparse(self, data: Any) -> Any: ...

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
