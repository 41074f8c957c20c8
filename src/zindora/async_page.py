"""The page type: a root card plus the coroutines the web application awaits."""
from typing import Any, Callable, Dict, List, Optional


class AsyncPage:
    """A page of cards.

    Subclasses set ``fields`` (the root card) and override the coroutines they
    need. AJAX methods are registered by key in ``ajax_post`` / ``ajax_get``.
    """

    is_compiled: bool = False
    is_typed: bool = False

    def __init__(self, fields: Any = None, ajax_post: Optional[Dict[str, Callable]] = None,
                 ajax_get: Optional[Dict[str, Callable]] = None):
        if fields is not None or not hasattr(self, "fields"):
            self.fields = fields
        self.ajax_post = dict(ajax_post or {})
        self.ajax_get = dict(ajax_get or {})
        self.io = None
        self.cache = None
        self.broker = None

    def get_io_cards(self) -> List[Any]:
        """Cards of this page that send real-time events."""
        return []

    async def get_content(self, **kwargs) -> Any:
        """The page's content: the root card's content document."""
        return self.fields.generate() if self.fields is not None else None

    async def get_compiled_events(self, **kwargs) -> Any:
        return []

    async def process(self, **kwargs) -> Any:
        """Handle a form submission; answer a redirect target or a response."""
        return "/"

    def compile(self, level: int = 0) -> Any:
        return self.fields.generate() if self.fields is not None else None
