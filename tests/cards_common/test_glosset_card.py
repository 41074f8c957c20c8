"""HTMLEmbedCard as a record: fields, content document and documentation text."""
import dataclasses
import inspect
import subprocess
import sys
import typing

import pytest

from zindora.fields.card import Card
from zindora.fields.common import glosset
from zindora.fields.common.glosset import HTMLEmbedCard

FIELDS = [
    ("name", "str", "required"),
    ("html", "str", "required"),
    ("use_socketio_support", "bool", False),
    ("use_centrifuge_support", "bool", False),
    ("use_mitt_support", "bool", False),
    ("centrifuge_channel", "Optional[str]", None),
]


def ordered(value):
    if isinstance(value, dict):
        return [(k, ordered(v)) for k, v in value.items()]
    return value


@dataclasses.dataclass
class WideHTML(HTMLEmbedCard):
    width: int = 3


class PlainHTML(HTMLEmbedCard):
    pass


@pytest.mark.parametrize("card, data", [
    (HTMLEmbedCard("n", "<p>h</p>"),
     {"name": "n", "html": "<p>h</p>", "useSocketioSupport": False, "useCentrifugeSupport": False,
      "useMittSupport": False, "centrifugeChannel": None}),
    (HTMLEmbedCard("n", "<b>x</b>", True, 1, "yes", "ch"),
     {"name": "n", "html": "<b>x</b>", "useSocketioSupport": True, "useCentrifugeSupport": 1,
      "useMittSupport": "yes", "centrifugeChannel": "ch"}),
    (HTMLEmbedCard(name=None, html="<script>x</script>", centrifuge_channel="c"),
     {"name": None, "html": "<script>x</script>", "useSocketioSupport": False, "useCentrifugeSupport": False,
      "useMittSupport": False, "centrifugeChannel": "c"}),
    (WideHTML("w", "", width=9),
     {"name": "w", "html": "", "useSocketioSupport": False, "useCentrifugeSupport": False,
      "useMittSupport": False, "centrifugeChannel": None}),
    (PlainHTML("p", "q"),
     {"name": "p", "html": "q", "useSocketioSupport": False, "useCentrifugeSupport": False,
      "useMittSupport": False, "centrifugeChannel": None}),
])
def test_documents(card, data):
    assert ordered(card.generate()) == ordered({"card": "HTMLEmbedCard", "data": data})


def test_values_are_placed_without_copy():
    markup, name = ["not", "text"], object()
    data = HTMLEmbedCard(name, markup).generate()["data"]
    assert data["html"] is markup and data["name"] is name


def test_record_fields():
    assert dataclasses.is_dataclass(HTMLEmbedCard) and issubclass(HTMLEmbedCard, Card)
    found = [(f.name, f.type, "required" if f.default is dataclasses.MISSING else f.default)
             for f in dataclasses.fields(HTMLEmbedCard)]
    assert found == FIELDS
    assert list(inspect.signature(HTMLEmbedCard).parameters) == [f[0] for f in FIELDS]
    assert typing.get_type_hints(HTMLEmbedCard)["centrifuge_channel"] == typing.Optional[str]
    with pytest.raises(TypeError):
        HTMLEmbedCard("only a name")


def test_methods_in_class_body_order():
    methods = ["generate", "create_update_event", "create_initialize_ai_event", "create_generate_using_ai_event",
               "get_supported_events"]
    assert [n for n, v in vars(HTMLEmbedCard).items() if callable(v) and n in methods] == methods
    for name in methods:
        assert getattr(HTMLEmbedCard, name).__doc__ is None
    # The record's own representation, as the decorator writes it.
    assert repr(HTMLEmbedCard("n", "h")).startswith("HTMLEmbedCard(name='n', html='h', use_socketio_support=False")


@pytest.mark.parametrize("call", [
    lambda c: c.generate(1),
    lambda c: c.generate(full=True),
    lambda c: c.get_supported_events(None),
])
def test_no_argument_methods_refuse_arguments(call):
    with pytest.raises(TypeError):
        call(HTMLEmbedCard("n", "h"))


def test_module_namespace_and_lazy_box_import():
    assert glosset.dataclass is dataclasses.dataclass and glosset.Optional is typing.Optional
    assert glosset.Card is Card and not hasattr(glosset, "BoxCard")
    code = ("import sys, zindora.fields.common.glosset as g; "
            "print('zindora.fields.containers.box' in sys.modules); "
            "g.ptext('x'); print('zindora.fields.containers.box' in sys.modules)")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    assert out.split() == ["False", "True"]


TAGS = "<p>,<div>,<span>,<h1>,<h2>,<h3>,<h4>,<h5>,<h6>,<ul>,<ol>,<li>,<a>,<b>,<i>,<strong>,<em>"
ENTRY_HEADS = ["name (str):", "html (str):", "use_socketio_support (bool, default=False):",
               "use_centrifuge_support (bool, default=False):", "use_mitt_support (bool, default=False):",
               "centrifuge_channel (Optional[str], default=None):"]


def test_documentation_text_layout():
    doc = HTMLEmbedCard.__doc__
    assert doc.startswith("\n") and doc.endswith("\n    ") and not doc.endswith("\n     ")
    lines = doc.split("\n")[1:-1]
    for line in lines:
        assert line == "" or line.startswith("    "), line
    stripped = [line.strip() for line in lines]
    # Fixed lines and headings, in this order, each section after an empty line.
    marks = ["ONLY SUPPORTS STATIC CONTENT.", "SUPPORTED TAGS: " + TAGS, "Attributes:", *ENTRY_HEADS,
             "Usage:", "Example:"]
    where = [stripped.index(m) for m in marks]
    assert where == sorted(where)
    for heading in ("Attributes:", "Usage:", "Example:"):
        i = lines.index("    " + heading)
        assert lines[i - 1] == ""
    for head in ENTRY_HEADS:
        i = lines.index("        " + head)
        assert lines[i + 1].startswith("            ") and lines[i + 1].strip()
    example = doc[doc.index("Example:"):]
    for value in ('"weather-widget"', '"<div>Initial weather data</div>"', '"live.weather.updates"',
                  "use_centrifuge_support=True", '"help-section"', '"<p>Welcome to the help page!</p>"'):
        assert value in example
    for line in example.split("\n"):
        if "HTMLEmbedCard(" in line or "=" in line:
            assert line.startswith(" " * 12), line
