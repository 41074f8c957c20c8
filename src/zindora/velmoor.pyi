# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from fastapi import FastAPI
from pathlib import Path
from starlette.datastructures import ImmutableMultiDict
from starlette.requests import Request
from typing import Any
from typing import Awaitable
from typing import Callable
from typing import Collection
from typing import Dict
from typing import List
from typing import Literal
from typing import Optional
from typing import TypedDict
from zindora.async_page import AsyncPage
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.sigrune import EventSender
import logging

_AsyncServer = Any  # socketio.AsyncServer

def _is_upload_file_type(tp: Any) -> bool:
    """Check if type is UploadFile or List[UploadFile]."""
def form2dict(d: ImmutableMultiDict[str, Any]) -> Dict[str, Any]:
    """A multi-valued form as a dictionary: one value, or the list of several."""
AggregationRuleType = Optional[Literal['by_underscore']]

class FormParsingOptions(TypedDict, total=False):
    """The limits the form endpoints parse request bodies with."""
    max_files: int
    max_fields: int
    max_part_size: int

STATIC_ARCHIVE_URL: str
STATIC_ARCHIVE_SHA256: str
def _make_centrifuge_token_handler(web: Web) -> Callable[[Request], Awaitable[Dict[str, str]]]: ...

class Web:
    """Main class for a FastAPI-based web application integrating Holvane AsyncPages.

    Handles:
        - Page registration and AJAX endpoints
        - SocketIO or Centrifuge real-time support
        - CORS and static file serving
        - Form submission and aggregation
        - Precompilation of page content
    """
    FORM_PARSING_OPTIONS: FormParsingOptions = ...
    admin_subdomain: str
    name: str
    pages: Dict[str, Any]
    aliases: Dict[str, List[str]]
    ajax_post: Dict[str, Any]
    ajax_get: Dict[str, Any]
    io_cards: List[Any]
    aggregation_rule: AggregationRuleType
    use_socketio_support: bool
    use_centrifuge_support: bool
    centrifuge_url: Optional[str]
    centrifuge_api_key: Optional[str]
    centrifuge_hmac_secret: Optional[str]
    cookie_keys: List[str]
    cookie_options: Dict[str, Any]
    centrifuge_sub_fn: Callable[[Dict[str, str]], str]
    cors_origins: List[str]
    enable_cors: bool
    assets_path: Optional[str]
    static_path: str
    storage: Dict[str, str]
    disable_serving: bool
    serving_url: Optional[str]
    error_logger: logging.Logger
    log_handler_errors: bool
    QEXBREAK: str
    def __init__(self, pages: Dict[str, Any], name: str = ..., aggregation_rule: AggregationRuleType = ..., assets_path: Optional[str] = ..., enable_cors: bool = ..., cookie_keys: Optional[List[str]] = ..., cookie_options: Optional[Dict[str, Any]] = ..., admin_subdomain: str = ..., cors_origins: Optional[List[str]] = ..., use_socketio_support: bool = ..., use_centrifuge_support: bool = ..., centrifuge_url: Optional[str] = ..., centrifuge_api_key: Optional[str] = ..., centrifuge_hmac_secret: Optional[str] = ..., centrifuge_sub_fn: Optional[Callable[[Dict[str, str]], str]] = ..., disable_serving: bool = ..., serving_url: Optional[str] = ..., allow_ajax_duplicates: bool = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> None:
        """An application of the pages, by path, with its settings."""
    def handle_cookies(self, **data: Any) -> Dict[str, Any]:
        """A new dictionary of the keyword arguments."""
    def download_static_files(self) -> None:
        """Make the front-end folder present, downloading it when missing."""
    def add_assets_directory(self, storage_name: str, assets_path: str) -> None:
        """Record assets_path under storage_name in storage."""
    def run(self, host: str = ..., port: int = ..., debug: bool = ..., **options: Any) -> None:
        """Serve the application on host:port until the server stops."""
    def add_endpoints(self, app: FastAPI) -> None:
        """Register every page's content, AJAX and form routes on app."""
    def get_app(self, **app_kwgs: Any) -> FastAPI:
        """Build and return the configured FastAPI application."""
    def get_centrifuge(self, app: FastAPI) -> SIOLikeWrapper:
        """A Centrifugo client with Socket.IO's emit, made every page's io."""
    def get_socketio(self, app: FastAPI, async_mode: str = ..., engineio_logger: bool = ..., **kwargs: Any) -> _AsyncServer:
        """A Socket.IO server mounted on app, as every page's io."""
    def setup_broker(self, broker: Any) -> None:
        """A hook for a message broker; nothing calls it."""
    def setup_cache(self, cache: Any) -> None:
        """A hook for a cache; nothing calls it."""
    def setup_sio(self, io: _AsyncServer) -> None:
        """Give every page the Socket.IO server io and handle its connections."""
    def setup_cio(self, io: EventSender) -> None:
        """Give every page the event sender io."""
    @staticmethod
    def _perform_redirects(pages: Dict[str, Any]) -> tuple[Dict[str, Any], Dict[str, List[str]]]: ...
    def _page_paths(self, page_path: str) -> List[str]: ...
    @staticmethod
    def _collect_ajax(pages: Dict[str, Any], method: str = ..., allow_ajax_duplicates: bool = ...) -> Dict[str, Any]: ...
    @staticmethod
    def _collect_io_cards(pages: Dict[str, Any]) -> List[Any]: ...
    @classmethod
    def make_send_content(cls, page_path: str, page: AsyncPage, cookie_keys: List[str], aggregation_rule: Optional[AggregationRuleType] = ..., cookie_options: Optional[Dict[str, Any]] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The content endpoint of the page at page_path."""
    @classmethod
    def make_send_content_typed(cls, page_path: str, page: AsyncPage, cookie_keys: List[str], aggregation_rule: Optional[AggregationRuleType] = ..., cookie_options: Optional[Dict[str, Any]] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The content endpoint of the page at page_path, parsing get_content's parameters."""
    @classmethod
    def make_send_compiled_events(cls, page_path: str, page: AsyncPage, cookie_keys: List[str], aggregation_rule: Optional[AggregationRuleType] = ..., cookie_options: Optional[Dict[str, Any]] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The compiled events endpoint of the page at page_path."""
    @classmethod
    def make_send_compiled_events_typed(cls, page_path: str, page: AsyncPage, cookie_keys: List[str], aggregation_rule: Optional[AggregationRuleType] = ..., cookie_options: Optional[Dict[str, Any]] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The compiled events endpoint of the page at page_path, parsing its parameters."""
    @classmethod
    def make_send_ajax_post_content(cls, ajax_post_path: str, page: AsyncPage, handler: Callable[..., Awaitable[Any]], aggregation_rule: Optional[AggregationRuleType] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The AJAX POST endpoint that awaits handler with the form."""
    @classmethod
    def make_send_ajax_post_content_typed(cls, ajax_post_path: str, page: AsyncPage, handler: Callable[..., Awaitable[Any]], aggregation_rule: Optional[AggregationRuleType] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The AJAX POST endpoint that awaits handler with its parameters parsed."""
    @classmethod
    def make_send_ajax_get_content(cls, ajax_get_path: str, page: AsyncPage, handler: Callable[..., Awaitable[Any]], aggregation_rule: Optional[AggregationRuleType] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The AJAX GET endpoint that awaits handler with the query."""
    @classmethod
    def make_send_ajax_get_content_typed(cls, ajax_get_path: str, page: AsyncPage, handler: Callable[..., Awaitable[Any]], aggregation_rule: Optional[AggregationRuleType] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The AJAX GET endpoint that awaits handler with its parameters parsed."""
    @classmethod
    def make_process_page_form(cls, page_path: str, page: AsyncPage, aggregation_rule: Optional[AggregationRuleType] = ..., admin_subdomain: str = ..., disable_serving: bool = ..., serving_url: Optional[str] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The form endpoint that awaits the page's process, then redirects."""
    @classmethod
    def make_process_page_form_typed(cls, page_path: str, page: AsyncPage, aggregation_rule: Optional[AggregationRuleType] = ..., admin_subdomain: str = ..., disable_serving: bool = ..., serving_url: Optional[str] = ..., error_logger: Optional[logging.Logger] = ..., log_handler_errors: bool = ...) -> Callable[..., Awaitable[Any]]:
        """The form endpoint that awaits the page's process with its parameters parsed, then redirects."""
    @classmethod
    def aggregate(cls, data: Dict[str, Any], aggregation_rule: Optional[AggregationRuleType] = ...) -> Dict[str, Any]:
        """Form or query data, nested by the aggregation rule."""
    def compile(self, output_path: Optional[Path] = ..., level: Literal['fields', 'data', 'none'] = ..., exclude_routes: Optional[Collection[str]] = ...) -> None:
        """Compile every page and write them as content.json into output_path."""
