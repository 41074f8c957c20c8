"""The typed stubs beside the C++ modules say what the modules really offer."""
import ast
import collections.abc
import importlib
import inspect
import logging
import os
import subprocess
import sys
import typing
from dataclasses import dataclass
from pathlib import Path

import pytest
from fastapi import FastAPI

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web

ROOT = Path(__file__).resolve().parents[2]
ALLOWLIST = ROOT / "stubtest-allowlist.txt"
MYPY_CONFIG = ROOT / "stubtest-mypy.ini"


def make_stubs():
    sys.path.insert(0, str(ROOT / "scripts"))
    try:
        import make_stubs
    finally:
        sys.path.pop(0)
    return make_stubs


def extension_modules():
    return make_stubs().extension_modules()


def run(*args):
    return subprocess.run([sys.executable, *args], capture_output=True, text=True, cwd=ROOT / "tests",
                          env={**os.environ, "MYPY_CACHE_DIR": os.devnull}, timeout=600)


def test_every_cpp_module_has_a_stub_and_the_package_is_typed():
    import zindora

    package = Path(zindora.__file__).parent
    assert (package / "py.typed").exists()
    for name in extension_modules():
        assert (package.parent / (name.replace(".", "/") + ".pyi")).exists(), name


def test_stubs_agree_with_the_modules():
    pytest.importorskip("mypy")
    done = run("-m", "mypy.stubtest", "--allowlist", str(ALLOWLIST), "--mypy-config-file", str(MYPY_CONFIG),
               *extension_modules())
    assert done.returncode == 0, done.stdout + done.stderr


def test_stubs_are_what_the_generator_writes_today():
    done = run(str(ROOT / "scripts" / "make_stubs.py"), "--check")
    assert done.returncode == 0, done.stdout + done.stderr


def member(module, qualname):
    """The class or function a stub table names (a property's getter)."""
    target = importlib.import_module(module)
    for part in qualname.split("."):
        target = getattr(target, part)
        if isinstance(target, property):
            target = target.fget
    return target


def test_stub_types_name_parameters_and_fields_the_modules_have():
    # An entry whose parameter was renamed or removed would be skipped
    # silently, leaving the stub with the module's bare text.
    for module, qualname, key in make_stubs().STUB_ANNOTATIONS:
        target = member(module, qualname)
        if key == "return":
            assert callable(target) and not inspect.isclass(target), (module, qualname)
        elif inspect.isclass(target):
            assert key in target.__dataclass_fields__, (module, qualname, key)
        else:
            assert key in inspect.signature(target).parameters, (module, qualname, key)


def public_definitions(tree, prefix=""):
    """(qualified name, node) of every class and function a stub declares
    that a user reaches: no name with a single leading underscore."""
    for node in tree.body:
        if isinstance(node, (ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            name = prefix + node.name
            if not node.name.startswith("_") or (node.name.startswith("__") and node.name.endswith("__")):
                yield name, node
            if isinstance(node, ast.ClassDef):
                yield from public_definitions(node, name + ".")


def test_every_public_class_and_function_of_the_stubs_has_a_docstring():
    missing = []
    for name in extension_modules():
        tree = ast.parse(make_stubs().stub_path(name).read_text())
        missing += [f"{name}.{qualname}" for qualname, node in public_definitions(tree) if not ast.get_docstring(node)]
    assert missing == []


def test_stub_docstrings_name_what_the_modules_leave_undocumented():
    # The stubs' own texts stand in only where a module publishes none: a
    # card class's docstring is its agent's instructions, and a record class
    # without one carries the signature text dataclass writes.
    docstrings = make_stubs().stub_docstrings.DOCSTRINGS
    for module, qualname in docstrings:
        target = member(module, qualname)
        doc = target.__dict__.get("__doc__") if inspect.isclass(target) else target.__doc__
        assert doc is None or doc.startswith(target.__name__ + "("), (module, qualname, doc)
        assert "\n" not in docstrings[module, qualname], (module, qualname)


@dataclass
class Flag(Card):
    name: str = "flag"
    use_socketio_support: bool = True


class FlagPage(AsyncPage):
    def __init__(self):
        super().__init__(Flag(), ajax_post={"wave": self.wave}, ajax_get={"look": self.wave})

    async def wave(self):
        return {}


def fits(value, annotation):
    """Whether value is of the type the annotation names, down to the items."""
    origin, args = typing.get_origin(annotation), typing.get_args(annotation)
    if annotation is typing.Any:
        return True
    if annotation is None or annotation is type(None):
        return value is None
    if origin is typing.Union:
        return any(fits(value, arg) for arg in args)
    if origin is typing.Literal:
        return value in args
    if origin is list:
        return isinstance(value, list) and all(fits(item, args[0]) for item in value)
    if origin is dict:
        return isinstance(value, dict) and all(fits(k, args[0]) and fits(v, args[1]) for k, v in value.items())
    if origin is collections.abc.Callable:
        return callable(value)
    return isinstance(value, annotation)


def constructed():
    """Instances of the classes whose stubs list instance attributes: with
    defaults, and with every setting given."""
    given = dict(name="flags", aggregation_rule=None, assets_path="assets", enable_cors=True, cookie_keys=["k"],
                 cookie_options={"secure": True}, admin_subdomain="/admin/", cors_origins=["http://127.0.0.1"],
                 use_centrifuge_support=True, centrifuge_url="http://127.0.0.1:1/api", centrifuge_api_key="key",
                 centrifuge_hmac_secret="secret", centrifuge_sub_fn=lambda cookies: "someone", disable_serving=True,
                 serving_url="http://127.0.0.1:5173", allow_ajax_duplicates=True,
                 error_logger=logging.getLogger("flags"), log_handler_errors=False)
    web = Web({"": FlagPage(), "start": ""}, **given)
    return {
        ("zindora.velmoor", "Web"): [Web({"": FlagPage()}, disable_serving=True), web],
        # The wrapper of a real Centrifugo client, as the application builds it.
        ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper"): [web.get_centrifuge(FastAPI())],
    }


def test_stubs_list_the_attributes_constructors_set_with_their_types():
    listed = make_stubs().INSTANCE_ATTRIBUTES
    instances = constructed()
    assert listed.keys() == instances.keys()
    for (module, cls), attributes in listed.items():
        namespace = vars(importlib.import_module(module))
        for instance in instances[module, cls]:
            assert list(vars(instance)) == list(attributes), cls
            for attribute, text in attributes.items():
                value = getattr(instance, attribute)
                assert fits(value, eval(text, namespace)), (cls, attribute, text, value)
