"""Importing zindora.velmoor: environment, imported names, module-level
definitions and the header of Web."""
import importlib
import os
import subprocess
import sys
import typing

import pytest
from starlette.requests import Request
from starlette.testclient import TestClient
from starlette.applications import Starlette
from starlette.responses import JSONResponse
from starlette.routing import Route

import zindora.velmoor as velmoor
from zindora.velmoor import FormParsingOptions, Web


def test_import_sets_kmp_duplicate_lib_ok_overwriting_a_present_value():
    code = "import os, zindora.velmoor; print(os.environ['KMP_DUPLICATE_LIB_OK'])"
    env = dict(os.environ, KMP_DUPLICATE_LIB_OK="FALSE")
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "TRUE"


def test_import_does_not_load_transports_or_hub_modules():
    code = (
        "import sys, zindora.velmoor\n"
        "print(sorted(m for m in ('socketio', 'cent', 'zindora.hub.checkpoint',"
        " 'zindora.hub.centrifuge_helpers.tallowin') if m in sys.modules))"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "[]"


@pytest.mark.parametrize("name, module, attr", [
    ("hashlib", "hashlib", None), ("inspect", "inspect", None), ("json", "json", None),
    ("logging", "logging", None), ("os", "os", None), ("sys", "sys", None),
    ("wraps", "functools", "wraps"), ("Path", "pathlib", "Path"),
    ("jwt", "jwt", None), ("uvicorn", "uvicorn", None),
    ("ImmutableMultiDict", "starlette.datastructures", "ImmutableMultiDict"),
    ("AsyncPage", "zindora.async_page", "AsyncPage"),
    ("get_rich_signature", "zindora.types", "get_rich_signature"),
    ("ParsedQexField", "zindora.types", "ParsedQexField"),
    ("RawQexField", "zindora.types", "RawQexField"),
    ("time", "time", None), ("zipfile", "zipfile", None), ("datetime", "datetime", "datetime"),
    ("TypedDict", "typing", "TypedDict"), ("Literal", "typing", "Literal"),
    ("Collection", "typing", "Collection"), ("Awaitable", "typing", "Awaitable"),
    ("Depends", "fastapi", "Depends"), ("FastAPI", "fastapi", "FastAPI"), ("File", "fastapi", "File"),
    ("Form", "fastapi", "Form"), ("Request", "fastapi", "Request"), ("Response", "fastapi", "Response"),
    ("UploadFile", "fastapi", "UploadFile"), ("status", "fastapi", "status"),
    ("CORSMiddleware", "fastapi.middleware.cors", "CORSMiddleware"),
    ("RedirectResponse", "fastapi.responses", "RedirectResponse"),
    ("StaticFiles", "fastapi.staticfiles", "StaticFiles"),
    ("Jinja2Templates", "fastapi.templating", "Jinja2Templates"),
    ("FieldInfo", "pydantic.fields", "FieldInfo"),
])
def test_module_namespace_holds_the_imported_names(name, module, attr):
    target = importlib.import_module(module)
    if attr is not None:
        target = getattr(target, attr)
    assert getattr(velmoor, name) is target


def test_aggregation_rule_type_is_optional_literal_by_underscore():
    assert velmoor.AggregationRuleType == typing.Optional[typing.Literal["by_underscore"]]


def test_form_parsing_options_is_a_total_false_typed_dict():
    assert typing.is_typeddict(FormParsingOptions)
    assert FormParsingOptions.__total__ is False
    assert FormParsingOptions.__doc__ is None
    assert FormParsingOptions.__module__ == "zindora.velmoor"
    assert list(FormParsingOptions.__annotations__) == ["max_files", "max_fields", "max_part_size"]
    assert typing.get_type_hints(FormParsingOptions) == {"max_files": int, "max_fields": int, "max_part_size": int}
    assert FormParsingOptions.__optional_keys__ == frozenset({"max_files", "max_fields", "max_part_size"})


def test_form_parsing_options_keys_are_the_framework_form_keywords():
    import inspect
    assert set(FormParsingOptions.__annotations__) <= set(inspect.signature(Request.form).parameters)


def test_web_header():
    assert Web.__bases__ == (object,)
    assert Web.__module__ == "zindora.velmoor"
    assert Web.__doc__ == (
        "\n"
        "    Main class for a FastAPI-based web application integrating Holvane AsyncPages.\n"
        "\n"
        "    Handles:\n"
        "        - Page registration and AJAX endpoints\n"
        "        - SocketIO or Centrifuge real-time support\n"
        "        - CORS and static file serving\n"
        "        - Form submission and aggregation\n"
        "        - Precompilation of page content\n"
        "    "
    )
    assert Web.QEXBREAK == "__zindora__"
    assert Web.FORM_PARSING_OPTIONS == {"max_files": 100000, "max_fields": 100000, "max_part_size": 104857600}
    assert list(Web.FORM_PARSING_OPTIONS) == ["max_files", "max_fields", "max_part_size"]
    assert Web.__annotations__ == {"FORM_PARSING_OPTIONS": "FormParsingOptions"}


def test_web_members_follow_class_body_order():
    order = ["QEXBREAK", "FORM_PARSING_OPTIONS", "__init__", "handle_cookies", "download_static_files",
             "add_assets_directory", "run", "add_endpoints", "get_app", "get_centrifuge", "get_socketio",
             "setup_broker", "setup_cache", "setup_sio", "setup_cio", "_perform_redirects", "_page_paths",
             "_collect_ajax", "_collect_io_cards", "make_send_content", "make_send_content_typed",
             "make_send_compiled_events", "make_send_compiled_events_typed", "make_send_ajax_post_content",
             "make_send_ajax_post_content_typed", "make_send_ajax_get_content",
             "make_send_ajax_get_content_typed", "make_process_page_form", "make_process_page_form_typed",
             "aggregate", "compile"]
    present = [k for k in vars(Web) if k in order]
    assert present == [k for k in order if k in present]
    assert {"QEXBREAK", "FORM_PARSING_OPTIONS", "__init__", "aggregate", "_collect_ajax"} <= set(present)
    kinds = {k: type(vars(Web)[k]).__name__ for k in ("_perform_redirects", "_collect_ajax",
                                                       "_collect_io_cards", "aggregate")}
    assert kinds == {"_perform_redirects": "staticmethod", "_collect_ajax": "staticmethod",
                     "_collect_io_cards": "staticmethod", "aggregate": "classmethod"}


# The limits are the one knob: a subclass lowers them, the framework's form
# reader enforces whatever is unpacked into it.
class SmallForms(Web):
    FORM_PARSING_OPTIONS = {"max_files": 1, "max_fields": 2, "max_part_size": 64}


def _form_app(cls):
    async def read(request):
        form = await request.form(**cls.FORM_PARSING_OPTIONS)
        return JSONResponse(sorted(form.keys()))
    return TestClient(Starlette(routes=[Route("/", read, methods=["POST"])]))


@pytest.mark.parametrize("cls, status", [(Web, 200), (SmallForms, 400)])
def test_subclass_limits_lower_what_the_form_reader_accepts(cls, status):
    with _form_app(cls) as client:
        response = client.post("/", data={"a": "1", "b": "2", "c": "3"})
    assert response.status_code == status
    assert Web.FORM_PARSING_OPTIONS["max_fields"] == 100000


@pytest.mark.parametrize("owner, name, text", [
    (Web, "download_static_files", "(self) -> 'None'"),
    (Web, "add_assets_directory", "(self, storage_name: 'str', assets_path: 'str') -> 'None'"),
    (Web, "_perform_redirects",
     "(pages: 'Dict[str, Any]') -> 'tuple[Dict[str, Any], Dict[str, List[str]]]'"),
    (Web, "_page_paths", "(self, page_path: 'str') -> 'List[str]'"),
    (Web, "_collect_ajax",
     "(pages: 'Dict[str, Any]', method: 'str' = 'POST', allow_ajax_duplicates: 'bool' = False)"
     " -> 'Dict[str, Any]'"),
    (Web, "_collect_io_cards", "(pages: 'Dict[str, Any]') -> 'List[Any]'"),
    (Web, "aggregate",
     "(data: 'Dict[str, Any]', aggregation_rule: 'AggregationRuleType' = None) -> 'Dict[str, Any]'"),
    (velmoor, "form2dict", "(d: 'ImmutableMultiDict') -> 'Dict[str, Any]'"),
    (velmoor, "_is_upload_file_type", "(tp) -> 'bool'"),
])
def test_published_signatures(owner, name, text):
    import inspect
    assert str(inspect.signature(getattr(owner, name))) == text
