"""Writes a typed stub (.pyi) beside every C++ module of zindora, read off the
installed modules themselves: their classes, record fields, members, published
signatures and annotation texts.

    .venv/bin/python scripts/make_stubs.py          # writes src/zindora/**.pyi
    .venv/bin/python scripts/make_stubs.py --check  # exit 1 when a stub is stale
"""
import argparse
import ast
import dataclasses
import importlib
import importlib.machinery
import inspect
import pathlib
import re
import sys
import types
import typing

import stub_docstrings

SRC = pathlib.Path(__file__).resolve().parents[1] / "src"
HEADER = "# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.\n"


# Attributes a class decorator of another package stores on the class.
DECORATOR_ATTRIBUTES = {"dataclass_json_config"}

# Web's endpoint factories.
ENDPOINT_FACTORIES = ["make_send_content", "make_send_content_typed", "make_send_compiled_events",
                      "make_send_compiled_events_typed", "make_send_ajax_post_content",
                      "make_send_ajax_post_content_typed", "make_send_ajax_get_content",
                      "make_send_ajax_get_content_typed", "make_process_page_form", "make_process_page_form_typed"]
# A card's style, as its `sx` field holds it.
STYLE = "Optional[Dict[str, Any]]"

# Types the stubs give where the modules publish none, one a strict checker
# cannot use (a bare `dict`), or one other than what the operation takes
# (where the stub is wider or narrower than the module, the entry says why):
# (module, qualified name of the function or record class, parameter, field or
# "return") -> annotation the stub writes. The modules keep their published
# signatures (agent tools and typed endpoints are read off them); only the
# stubs carry these. Names the texts use come from STUB_NAMES below, from
# typing, or are written in full (`socketio.AsyncServer`).
STUB_ANNOTATIONS = {
    # Wider: fill finds its keys in child_loc, which holds custom card classes
    # beside card names, and hands each value to that card's set_output as its attributes.
    ("zindora.fields.card", "Card.fill", "data"): "Dict[Any, Dict[str, Any]]",
    ("zindora.fields.card", "Card.is_custom_card_type", "return"): "bool",
    ("zindora.fields.card", "Card.as_agent", "return"): "Agent[Any]",
    # A copy is of the card's own class (the module publishes 'Card').
    ("zindora.fields.card", "Card.copy", "self"): "TCard",
    ("zindora.fields.card", "Card.copy", "return"): "TCard",
    ("zindora.fields.card", "Card.replaced", "self"): "TCard",
    ("zindora.fields.card", "Card.replaced", "return"): "TCard",
    # What the property holds: each child under its name (None for an unnamed
    # one), then under its class when that is a custom card type. A class key
    # that is no custom card type is absent, as an unknown name is.
    ("zindora.fields.card", "Card.child_loc", "return"): "Dict[Union[str, Type[Card], None], Card]",
    # Wider: a table renders any cell (numbers and booleans as they are, other
    # values as text), and set_df itself leaves floats, dates and NumPy values
    # in the cells and integer column labels in the headers.
    ("zindora.fields.containers.table", "TableCard", "headers"): "List[List[Any]]",
    ("zindora.fields.containers.table", "TableCard", "rows"): "List[List[Any]]",
    ("zindora.fields.containers.table", "process_cell", "value"): "Any",
    ("zindora.fields.containers.table", "process_cell", "return"): "Any",
    ("zindora.fields.containers.table", "TableCard.set_df", "df"): "_DataFrame",
    # The shorthands: markup and names as the cards' fields type them; a
    # style goes to the box unchanged, None included; ptext's name may be None
    # (both cards are then unnamed) and its keywords are HTMLEmbedCard's.
    ("zindora.fields.common.glosset", "phtml", "content"): "str",
    ("zindora.fields.common.glosset", "phtml", "name"): "str",
    ("zindora.fields.common.glosset", "phtml", "return"): "HTMLEmbedCard",
    ("zindora.fields.common.glosset", "ptext", "content"): "str",
    ("zindora.fields.common.glosset", "ptext", "sx"): STYLE,
    ("zindora.fields.common.glosset", "ptext", "name"): "Optional[str]",
    ("zindora.fields.common.glosset", "ptext", "kwargs"): "Any",
    ("zindora.fields.common.glosset", "ptext", "return"): "BoxCard",
    ("zindora.fields.common.glosset", "plink", "sx"): STYLE,
    ("zindora.fields.common.glosset", "plink", "return"): "BoxCard",
    # Event payloads take the value unchanged, whatever it is.
    ("zindora.fields.common.glosset", "HTMLEmbedCard.create_update_event", "value"): "Any",
    ("zindora.fields.common.lumisk", "ImageEmbedCard.create_update_event", "src"): "Any",
    ("zindora.fields.common.sigrune", "SigruneCard.create_reload_event", "to"): "Any",
    ("zindora.fields.common.sigrune", "SigruneCard.create_reload_event", "force_reload"): "Any",
    ("zindora.fields.common.sigrune", "SigruneCard.create_redirect_event", "to"): "Any",
    ("zindora.fields.common.sigrune", "SigruneCard.alert", "return"): "SocketIOEvent",
    ("zindora.fields.common.sigrune", "SigruneCard.reload", "return"): "SocketIOEvent",
    ("zindora.fields.common.sigrune", "SigruneCard.log", "return"): "SocketIOEvent",
    # Narrower: pil2src takes anything with the image's save(fp, format).
    ("zindora.fields.common.lumisk", "ImageEmbedCard.pil2src", "im"): "PIL.Image.Image",
    ("zindora.fields.common.lumisk", "pimage", "src"): "Optional[str]",
    ("zindora.fields.common.lumisk", "pimage", "sx"): STYLE,
    ("zindora.fields.common.lumisk", "pimage", "name"): "str",
    ("zindora.fields.common.lumisk", "pimage", "return"): "ImageEmbedCard",
    # The generator's helpers work on text. Narrower: handle_gen reads its
    # options as attributes of any object; the command line gives a Namespace.
    **{("zindora.code.gen", fn, p): "str" for fn, ps in [
        ("_build_header", ["card_name"]), ("_process_classes", ["content", "card_name"]),
        ("_format_class", ["class_name", "class_content", "card_name"]),
        ("camel_to_snake", ["camel_str"]), ("snake_to_camel", ["snake_str"])] for p in ps},
    ("zindora.code.gen", "handle_gen", "args"): "argparse.Namespace",
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper.__init__", "return"): "None",
    # What the cent client's publish answers.
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper.emit", "return"): "PublishResult",
    ("zindora.hub.checkpoint.cassomir", "download_file", "cassomir"): "str",
    ("zindora.hub.checkpoint.cassomir", "download_file", "cached_path"): "str",
    ("zindora.hub.checkpoint.cassomir", "download_file", "progress"): "bool",
    ("zindora.hub.checkpoint.rclone", "host_file", "cached_path"): "Union[str, os.PathLike[str]]",
    ("zindora.hub.checkpoint.rclone", "host_file", "return"): "str",
    # Read only for its truth value: any type object, or anything else.
    ("zindora.velmoor", "_is_upload_file_type", "tp"): "Any",
    ("zindora.velmoor", "form2dict", "d"): "ImmutableMultiDict[str, Any]",
    ("zindora.velmoor", "_make_centrifuge_token_handler", "web"): "Web",
    ("zindora.velmoor", "_make_centrifuge_token_handler", "return"): "Callable[[Request], Awaitable[Dict[str, str]]]",
    ("zindora.velmoor", "Web.__init__", "return"): "None",
    # The function gets the request's cookies of cookie_keys, name -> value.
    ("zindora.velmoor", "Web.__init__", "centrifuge_sub_fn"): "Optional[Callable[[Dict[str, str]], str]]",
    ("zindora.velmoor", "Web.add_endpoints", "return"): "None",
    ("zindora.velmoor", "Web.get_centrifuge", "return"): "SIOLikeWrapper",
    ("zindora.velmoor", "Web.get_socketio", "kwargs"): "Any",
    ("zindora.velmoor", "Web.get_socketio", "return"): "_AsyncServer",
    ("zindora.velmoor", "Web.setup_broker", "broker"): "Any",
    ("zindora.velmoor", "Web.setup_broker", "return"): "None",
    ("zindora.velmoor", "Web.setup_cache", "cache"): "Any",
    ("zindora.velmoor", "Web.setup_cache", "return"): "None",
    ("zindora.velmoor", "Web.setup_sio", "io"): "_AsyncServer",
    ("zindora.velmoor", "Web.setup_sio", "return"): "None",
    ("zindora.velmoor", "Web.setup_cio", "io"): "EventSender",
    ("zindora.velmoor", "Web.setup_cio", "return"): "None",
    # A factory answers the endpoint coroutine function it registers.
    **{("zindora.velmoor", f"Web.{name}", "return"): "Callable[..., Awaitable[Any]]" for name in ENDPOINT_FACTORIES},
}

# The card protocol's answers, for the methods of every card class that
# publish none or a bare container: (method name) -> annotation. Every
# `create_<x>_event` answers Card.create_event's event.
CARD_METHOD_RETURNS = {
    "generate": "Dict[str, Any]",
    "children": "List[Card]",
    "get_supported_events": "List[str]",
    "clear": "None",
}
EVENT_BUILDER = re.compile(r"create_\w+_event")

# Types of packages that ship no type information: a stub that imported them
# would fail a user's strict run over the package (the checker reports the
# import in our stub unless the user configures it away). The stubs name each
# by an alias of Any, private to the stub: alias -> what it stands for.
UNTYPED_ALIASES = {
    "_AsyncServer": "socketio.AsyncServer",
    "_DataFrame": "pandas.DataFrame",
}

# Names the texts above use that a module need not hold: name -> the module
# its stub imports it from.
STUB_NAMES = {
    "SocketIOEvent": "zindora.sigrune",
    "EventSender": "zindora.sigrune",
    "BoxCard": "zindora.fields.containers.box",
    "SIOLikeWrapper": "zindora.hub.centrifuge_helpers.tallowin",
    "PublishResult": "cent",
}

# What the constructor of a class that is no record keeps on the instance: the
# class does not show it, so it is listed here, (module, class) -> attribute
# -> annotation, in the order the constructor sets them. The types are what
# the attributes hold after construction (a default filled in is never None).
# tests/smoke/test_stubs.py checks the names against constructed instances.
INSTANCE_ATTRIBUTES = {
    ("zindora.velmoor", "Web"): {
        "admin_subdomain": "str",
        "name": "str",
        "pages": "Dict[str, Any]",
        "aliases": "Dict[str, List[str]]",
        "ajax_post": "Dict[str, Any]",
        "ajax_get": "Dict[str, Any]",
        "io_cards": "List[Any]",
        "aggregation_rule": "AggregationRuleType",
        "use_socketio_support": "bool",
        "use_centrifuge_support": "bool",
        "centrifuge_url": "Optional[str]",
        "centrifuge_api_key": "Optional[str]",
        "centrifuge_hmac_secret": "Optional[str]",
        "cookie_keys": "List[str]",
        "cookie_options": "Dict[str, Any]",
        "centrifuge_sub_fn": "Callable[[Dict[str, str]], str]",
        "cors_origins": "List[str]",
        "enable_cors": "bool",
        "assets_path": "Optional[str]",
        "static_path": "str",
        "storage": "Dict[str, str]",
        "disable_serving": "bool",
        "serving_url": "Optional[str]",
        "error_logger": "logging.Logger",
        "log_handler_errors": "bool",
    },
    ("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper"): {
        "cio": "AsyncClient",
    },
}


def extension_modules():
    """Module names of the package's C++ modules, found in the installed package."""
    import zindora

    root = pathlib.Path(zindora.__file__).parent
    names = []
    for path in sorted(root.rglob("*")):
        for suffix in importlib.machinery.EXTENSION_SUFFIXES:
            if path.name.endswith(suffix):
                rel = path.relative_to(root.parent).as_posix()[: -len(suffix)]
                names.append(rel.replace("/", "."))
                break
    return names


def is_native_function(obj):
    return type(obj).__name__ == "native_function"


class StubWriter:
    def __init__(self, module):
        self.module = module
        self.name = module.__name__
        self.imports = set()
        self.aliases = set()
        self.body = []

    # ---- names from elsewhere -------------------------------------------------------------------

    def import_line(self, name, obj):
        """How the stub brings in a name the module imported, or None."""
        if isinstance(obj, types.ModuleType):
            if obj.__name__ == name:
                return f"import {name}"
            return f"import {obj.__name__} as {name}"
        if getattr(typing, name, None) is obj:
            return f"from typing import {name}"
        origin = getattr(obj, "__module__", None)
        if not isinstance(origin, str) or origin == self.name:
            return None
        for candidate in self.public_homes(origin):
            try:
                home = importlib.import_module(candidate)
            except ImportError:
                continue
            for attr, value in vars(home).items():
                if value is obj:
                    return f"from {candidate} import {attr}" + ("" if attr == name else f" as {name}")
        return None

    @staticmethod
    def public_homes(origin):
        """`a._b.c` -> a._b.c, then the shorter public parents (a), where names are re-exported."""
        parts = origin.split(".")
        return [".".join(parts[:i]) for i in range(1, len(parts) + 1)]

    # ---- annotations and signatures -------------------------------------------------------------

    def annotation_text(self, ann):
        if ann is inspect.Parameter.empty or ann is inspect.Signature.empty:
            return None
        if isinstance(ann, str):
            self.dotted_names(ann)
            return self.unquoted(ann)
        if isinstance(ann, typing.ForwardRef):
            return ann.__forward_arg__
        if isinstance(ann, type):
            return ann.__name__ if ann.__module__ == "builtins" else f"{ann.__module__}.{ann.__qualname__}"
        text = repr(ann).replace("typing.", "").replace("NoneType", "None")
        # Classes the module has a name for are written by that name.
        for name, value in vars(self.module).items():
            if inspect.isclass(value) and value.__module__ != "builtins":
                text = text.replace(f"{value.__module__}.{value.__qualname__}", name)
        return text

    @staticmethod
    def unquoted(text):
        """'Card' -> Card; quotes inside (Literal['a'], List['Card']) stay."""
        if len(text) >= 2 and text[0] == text[-1] and text[0] in "'\"" and text[0] not in text[1:-1]:
            return text[1:-1]
        return text

    def typing_names(self, text):
        """Imports the typing names a written annotation uses."""
        for word in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text):
            if word not in vars(self.module) and hasattr(typing, word) and word[0].isupper():
                self.imports.add(f"from typing import {word}")

    def dotted_names(self, text):
        """Imports the modules of the names a text writes in full
        (`socketio.AsyncServer`), which the module itself need not hold."""
        unquoted = re.sub(r"'[^']*'|\"[^\"]*\"", "", text)
        for dotted in re.findall(r"[A-Za-z_][A-Za-z0-9_]*(?:\.[A-Za-z_][A-Za-z0-9_]*)+", unquoted):
            if dotted.split(".")[0] not in vars(self.module):
                self.imports.add(f"import {dotted.rsplit('.', 1)[0]}")

    def itemised(self, text):
        """A record field's or alias's text with the items of its plain
        containers written out: the modules keep `dict` and `list` there, as
        the schema and loading libraries read them, and a checker asks for
        the items (the package's dictionaries are documents and styles, keyed
        by text)."""
        text = re.sub(r"\b(?:dict|Dict)\b(?!\[)", "Dict[str, Any]", text)
        text = re.sub(r"\b(?:list|List)\b(?!\[)", "List[Any]", text)
        self.typing_names(text)
        return text

    def value_type_text(self, value):
        """The type of a plain value, with the items of a list or dictionary."""
        def items_text(items):
            kinds = {type(item) for item in items}
            if len(kinds) == 1 and next(iter(kinds)).__module__ == "builtins":
                return next(iter(kinds)).__name__
            self.imports.add("from typing import Any")
            return "Any"
        if isinstance(value, list):
            self.imports.add("from typing import List")
            return f"List[{items_text(value)}]"
        if isinstance(value, dict):
            self.imports.add("from typing import Dict")
            return f"Dict[{items_text(value.keys())}, {items_text(value.values())}]"
        return type(value).__name__

    @staticmethod
    def admits_none(ann):
        return ann == "Any" or "Optional" in ann or "None" in ann

    def signature_text(self, fn, qualname):
        sig = inspect.signature(fn)
        parts, seen_kwonly = [], False
        params = list(sig.parameters.values())
        for i, p in enumerate(params):
            text = p.name
            if p.kind is p.VAR_POSITIONAL:
                text, seen_kwonly = "*" + p.name, True
            elif p.kind is p.VAR_KEYWORD:
                text = "**" + p.name
            elif p.kind is p.KEYWORD_ONLY and not seen_kwonly:
                parts.append("*")
                seen_kwonly = True
            ann = self.stub_annotation(qualname, p.name) or self.annotation_text(p.annotation)
            if ann and p.default is None and not self.admits_none(ann):
                # `to: str = None` at run time: the stub says what it accepts.
                ann = f"Optional[{ann}]"
                self.imports.add("from typing import Optional")
            if ann:
                text += f": {ann}"
            if p.default is not p.empty:
                text += " = ..."
            parts.append(text)
            if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY):
                parts.append("/")
        ret = self.annotation_text(sig.return_annotation)
        ret = self.stub_annotation(qualname, "return", ret) or ret
        return "(" + ", ".join(parts) + ")" + (f" -> {ret}" if ret else "")

    def stub_annotation(self, qualname, key, published=None):
        """The stub's own type for a parameter, field or "return" (None: the
        published one stands), with the imports its text needs."""
        text = STUB_ANNOTATIONS.get((self.name, qualname, key))
        owner, _, method = qualname.rpartition(".")
        if text is None and key == "return" and published in (None, "dict", "list") and self.is_card_class(owner):
            text = CARD_METHOD_RETURNS.get(method) or ("SocketIOEvent" if EVENT_BUILDER.fullmatch(method) else None)
        if text is None:
            return None
        self.typing_names(text)
        self.dotted_names(text)
        for word in re.findall(r"[A-Za-z_][A-Za-z0-9_]*", text):
            if word in STUB_NAMES and word not in vars(self.module):
                self.imports.add(f"from {STUB_NAMES[word]} import {word}")
            if word in UNTYPED_ALIASES:
                self.aliases.add(word)
                self.imports.add("from typing import Any")
        return text

    def is_card_class(self, name):
        from zindora.fields.card import Card

        cls = vars(self.module).get(name)
        return inspect.isclass(cls) and issubclass(cls, Card)

    def function_lines(self, name, fn, indent="", decorator=None, owner=None):
        lines = [f"{indent}@{decorator}"] if decorator else []
        asyncness = "async " if inspect.iscoroutinefunction(fn) else ""
        qualname = owner + "." + name if owner else name
        head = f"{indent}{asyncness}def {name}{self.signature_text(fn, qualname)}:"
        doc = docstring_lines(fn.__doc__ or self.stub_docstring(qualname), indent + "    ")
        return lines + ([head] + doc if doc else [head + " ..."])

    def stub_docstring(self, qualname):
        """The stub's one-line docstring where the module publishes none."""
        text = stub_docstrings.DOCSTRINGS.get((self.name, qualname))
        owner, _, method = qualname.rpartition(".")
        if text is None and self.is_card_class(owner):
            text = stub_docstrings.CARD_METHODS.get(method)
        return text

    # ---- classes ---------------------------------------------------------------------------------

    def base_text(self, base):
        for name, value in vars(self.module).items():
            if value is base:
                return name
        if base.__module__ == "builtins":
            return base.__name__
        line = self.import_line(base.__name__, base)
        if line:
            self.imports.add(line)
            return base.__name__
        return f"{base.__module__}.{base.__qualname__}"

    def class_lines(self, name, cls):
        if isinstance(cls, typing._TypedDictMeta):  # noqa: SLF001 - the only way to see a TypedDict
            total = "" if cls.__total__ else ", total=False"
            lines = [f"class {name}(TypedDict{total}):"]
            lines += docstring_lines(cls.__doc__ or self.stub_docstring(name), "    ")
            self.imports.add("from typing import TypedDict")
            for field, ann in cls.__annotations__.items():
                lines.append(f"    {field}: {self.annotation_text(ann)}")
            return lines
        bases = ", ".join(self.base_text(b) for b in cls.__bases__ if b is not object)
        own = cls.__dict__
        is_record = "__dataclass_fields__" in own
        lines = ["@dataclass"] if is_record else []
        if is_record:
            self.imports.add("from dataclasses import dataclass")
        # Two mixins that both define to_dict/from_dict disagree in their
        # signatures; at run time the first base wins, as the stub says.
        clash = "  # type: ignore[misc]" if len(cls.__bases__) > 1 else ""
        lines.append((f"class {name}({bases}):" if bases else f"class {name}:") + clash)
        body = docstring_lines(written_doc(cls) or self.stub_docstring(name), "    ")
        annotations = own.get("__annotations__", {})
        record_fields = cls.__dataclass_fields__ if is_record else {}
        for field, ann in annotations.items():
            text = self.stub_annotation(name, field) or self.itemised(self.annotation_text(ann))
            has_default = field in own or (
                field in record_fields and (record_fields[field].default is not dataclasses.MISSING
                                            or record_fields[field].default_factory is not dataclasses.MISSING))
            body.append(f"    {field}: {text}" + (" = ..." if has_default else ""))
        for attribute, text in INSTANCE_ATTRIBUTES.get((self.name, name), {}).items():
            self.typing_names(text)
            body.append(f"    {attribute}: {text}")
        for member, value in own.items():
            if member.startswith("__") and member not in ("__init__", "__repr__", "__post_init__"):
                continue
            if member in annotations:
                continue
            if member == "__init__" and is_record and not is_native_function(value):
                continue
            if isinstance(value, classmethod) and is_native_function(value.__func__):
                body += self.function_lines(member, value.__func__, "    ", "classmethod", name)
            elif isinstance(value, staticmethod) and is_native_function(value.__func__):
                body += self.function_lines(member, value.__func__, "    ", "staticmethod", name)
            elif isinstance(value, property) and is_native_function(value.fget):
                sig = inspect.signature(value.fget)
                ret = self.annotation_text(sig.return_annotation)
                ret = self.stub_annotation(f"{name}.{member}", "return", ret) or ret or "Any"
                self.imports.add("from typing import Any")
                head = f"    def {member}(self) -> {ret}:"
                doc = docstring_lines(value.__doc__ or self.stub_docstring(f"{name}.{member}"), "        ")
                body += ["    @property"] + ([head] + doc if doc else [head + " ..."])
            elif is_native_function(value):
                body += self.function_lines(member, value, "    ", owner=name)
            elif member in DECORATOR_ATTRIBUTES:
                continue
            elif isinstance(value, (str, int, float, bool, dict, list)) and not member.startswith("_"):
                body.append(f"    {member}: {self.value_type_text(value)}")
        return lines + (body or ["    ..."])

    # ---- the module ------------------------------------------------------------------------------

    def constant_line(self, name, value):
        if isinstance(value, typing.TypeVar):
            self.imports.add("from typing import TypeVar")
            bound = self.annotation_text(value.__bound__) if value.__bound__ is not None else None
            return f'{name} = TypeVar("{value.__name__}"' + (f', bound="{bound}")' if bound else ")")
        if type(value).__module__ == "typing" or isinstance(value, types.GenericAlias):
            return f"{name} = {self.itemised(self.annotation_text(value))}"
        if type(value).__module__ == "builtins":
            return f"{name}: {self.value_type_text(value)}"
        self.imports.add("from typing import Any")
        return f"{name}: Any"

    def write(self):
        for name, value in vars(self.module).items():
            if name.startswith("__"):
                continue
            if inspect.isclass(value) and value.__module__ == self.name:
                self.body += [""] + self.class_lines(name, value) + [""]
                continue
            if is_native_function(value) and value.__module__ == self.name:
                self.body += self.function_lines(name, value)
                continue
            line = self.import_line(name, value)
            if line:
                self.imports.add(line)
                continue
            self.body.append(self.constant_line(name, value))
        aliases = [f"{alias} = Any  # {UNTYPED_ALIASES[alias]}" for alias in sorted(self.aliases)]
        body = "\n".join(aliases + [""] + self.body).strip() + "\n"
        used = used_names(body)
        imports = [line for line in sorted(self.imports) if bound_name(line) in used]
        text = HEADER + "\n".join(imports) + "\n\n" + body
        while "\n\n\n\n" in text:
            text = text.replace("\n\n\n\n", "\n\n\n")
        return text


def bound_name(import_line):
    """The name an import line binds: `import a.b` -> a, `... as c` -> c, `from a import b` -> b."""
    words = import_line.split()
    if "as" in words or words[0] == "from":
        return words[-1]
    return words[1].split(".")[0]


def used_names(source):
    """The names a stub's code uses, in annotations written as text too;
    docstrings are not code. (A stub imports only what it uses: an import is
    never re-exported from a stub, and one of a package without type
    information fails a strict run.)"""
    names = set()

    class Names(ast.NodeVisitor):
        def visit_Expr(self, node):
            if not (isinstance(node.value, ast.Constant) and isinstance(node.value.value, str)):
                self.generic_visit(node)

        def visit_Name(self, node):
            names.add(node.id)

        def visit_Constant(self, node):
            if isinstance(node.value, str):
                try:
                    self.visit(ast.parse(node.value, mode="eval"))
                except SyntaxError:
                    pass

    Names().visit(ast.parse(source))
    return names


def written_doc(cls):
    """The class's own docstring, unless it is the signature text that
    dataclass puts there for a class without one."""
    doc = cls.__dict__.get("__doc__")
    if not isinstance(doc, str) or doc.startswith(cls.__name__ + "("):
        return None
    return doc


def docstring_lines(doc, indent):
    """A docstring as the stub writes it, so that editors show it."""
    if not doc:
        return []
    text = inspect.cleandoc(doc).replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = text.split("\n")
    if len(lines) == 1:
        # A closing quote of the text would run into the closing quotes.
        return [f'{indent}"""{text[:-1] + chr(92) + chr(34) if text.endswith(chr(34)) else text}"""']
    return [f'{indent}"""{lines[0]}'] + [f"{indent}{line}" if line else "" for line in lines[1:]] + [f'{indent}"""']


def stub_path(module_name):
    return SRC.joinpath(*module_name.split(".")).with_suffix(".pyi")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only report stale stubs")
    args = parser.parse_args()
    stale = []
    for module_name in extension_modules():
        text = StubWriter(importlib.import_module(module_name)).write()
        path = stub_path(module_name)
        if path.exists() and path.read_text() == text:
            continue
        stale.append(path)
        if not args.check:
            path.write_text(text)
    if not args.check:
        (SRC / "zindora" / "py.typed").touch()
    for path in stale:
        print(("stale: " if args.check else "wrote ") + str(path.relative_to(SRC.parent)))
    return 1 if args.check and stale else 0


if __name__ == "__main__":
    sys.exit(main())
