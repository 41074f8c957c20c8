"""The page type: a root card plus the coroutines the web application awaits."""
from dataclasses import dataclass, field, fields, is_dataclass
from typing import Any, Awaitable, Callable, Dict, Iterable, List, Mapping, Optional, Set, cast

from .sigrune import EventSender

_UNSET = object()

# What a page's AJAX method is: awaited with the request's values.
AjaxHandler = Callable[..., Awaitable[Any]]


def _page_hook(method: Callable[..., Awaitable[Any]]) -> Callable[..., Awaitable[Any]]:
    """Marks a coroutine method that a page overrides with parameters of its
    own choosing (``process(self, title: str = Form(...))`` on a typed page):
    the web application reads them off the override. So to a type checker the
    hook takes any parameters; it still has to be awaitable. The method is
    returned unchanged, and so is the signature the application reads of a
    page that keeps it."""
    return method


@dataclass
class PageCompilation:
    """What ``AsyncPage.compile`` returns: the page's compiled content and the
    compiled components (compilation name to base content) its cards use."""

    compiled_content: Any = None
    compiled_components: Dict[str, Any] = field(default_factory=dict)


def _compilation_of(card: Any) -> Any:
    """The base a compiled card's patches are made against: the record of a
    compiled card instance (``compile()``) or of a compiled class."""
    compile_card = getattr(type(card), "compile", None)
    if callable(compile_card):
        return compile_card(card)
    return getattr(type(card), "compiled", None)


class AsyncPage:
    """A page of cards.

    ``fields`` is the root card; it may be given to the constructor or set as
    a plain attribute later. AJAX methods are listed by key in ``ajax_post`` and
    ``ajax_get``: a class may declare them as key -> method name (or function),
    the constructor may add key -> callable; the instance holds key -> bound
    method. The application sets ``io``, ``cache`` and ``broker`` from outside.
    """

    is_compiled: bool = False
    is_typed: bool = False
    ajax_post: Dict[str, Any] = {}
    ajax_get: Dict[str, Any] = {}
    fields: Any
    # The real-time server a page sends its events through (``event.emit(self.io)``):
    # set by ``Web`` when the application runs Socket.IO or Centrifugo support,
    # None until then.
    io: EventSender
    cache: Any
    broker: Any

    def __init__(self, fields: Any = _UNSET, ajax_post: Optional[Mapping[str, AjaxHandler]] = None,
                 ajax_get: Optional[Mapping[str, AjaxHandler]] = None) -> None:
        if fields is not _UNSET:
            self.fields = fields
        self.ajax_post = {**self._bind(type(self).ajax_post), **(ajax_post or {})}
        self.ajax_get = {**self._bind(type(self).ajax_get), **(ajax_get or {})}
        self.io = cast(EventSender, None)
        self.cache = None
        self.broker = None

    def _bind(self, declared: Dict[str, Any]) -> Dict[str, AjaxHandler]:
        bound = {}
        for key, target in declared.items():
            if isinstance(target, str):
                target = getattr(self, target)
            elif hasattr(target, "__get__") and not hasattr(target, "__self__"):
                target = target.__get__(self, type(self))
            bound[key] = target
        return bound

    def _cards(self) -> List[Any]:
        root = getattr(self, "fields", None)
        if root is None or not hasattr(root, "children"):
            return []
        return list(root.children())

    def _compiled_cards(self) -> List[Any]:
        """The page's compiled cards, each once: compiled card instances and
        cards of classes compiled by ``qexcompile``. A compiled card lists
        its wrapped card's cards, not itself, so besides the root's card tree
        the walk follows the cards held in record fields. Each card is visited
        once: the tree is already flat, so only the root is asked for it."""
        found: List[Any] = []
        seen: Set[int] = set()

        def visit(value: Any) -> None:
            if isinstance(value, (list, tuple)):
                for v in value:
                    visit(v)
            elif isinstance(value, dict):
                for v in value.values():
                    visit(v)
            elif hasattr(value, "generate") and hasattr(value, "children") and id(value) not in seen:
                seen.add(id(value))
                if _compilation_of(value) is not None:
                    found.append(value)
                if is_dataclass(value):
                    for f in fields(value):
                        visit(getattr(value, f.name, None))

        root = getattr(self, "fields", None)
        if root is not None and hasattr(root, "children"):
            visit(list(root.children()))
        visit(root)
        return found

    def get_io_cards(self) -> Iterable[Any]:
        """Cards of this page that send real-time events: those with a
        real-time flag set."""
        flags = ("use_socketio_support", "use_centrifuge_support", "use_mitt_support")
        return [card for card in self._cards() if any(getattr(card, f, False) for f in flags)]

    @_page_hook
    async def get_content(self, /, **data: Any) -> Any:
        """The page's content: the root card's content document."""
        root = getattr(self, "fields", None)
        return root.generate() if root is not None else None

    @_page_hook
    async def get_compiled_events(self, /, **data: Any) -> Any:
        """Events for a compiled page's precompiled content; none by default."""
        return [card.generate() for card in self._compiled_cards()]

    @_page_hook
    async def process(self, /, **data: Any) -> Any:
        """Handles a form submission; answers a redirect target or a response.
        By default the browser is sent back to the front end's root."""
        return "/"

    def compile(self, level: str = "fields") -> PageCompilation:
        """Precompiles the page. "fields": the root card's content document;
        "data": only its "data" member; "none": no content. The components are
        the base contents of the compiled cards on the page."""
        components: Dict[str, Any] = {}
        for card in self._compiled_cards():
            compiled = _compilation_of(card)
            components[compiled.name] = compiled.content
        root = getattr(self, "fields", None)
        content = None
        if level != "none" and root is not None:
            content = root.generate()
            if level == "data" and isinstance(content, dict):
                content = content.get("data")
        return PageCompilation(content, components)
