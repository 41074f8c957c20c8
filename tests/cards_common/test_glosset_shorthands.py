"""The page-code shorthands phtml, ptext and plink."""
import inspect
import sys

import pytest

import zindora.fields.containers.box as box_module
from zindora.fields.common.glosset import HTMLEmbedCard, phtml, plink, ptext
from zindora.fields.containers.box import BoxCard

BOX_MODULE = "zindora.fields.containers.box"


def html_fields(card):
    return (card.name, card.html, card.use_socketio_support, card.use_centrifuge_support, card.use_mitt_support,
            card.centrifuge_channel)


@pytest.mark.parametrize("args, kwargs, fields", [
    (("<p>x</p>",), {}, ("", "<p>x</p>", False, False, False, None)),
    (("<p>x</p>", "n"), {}, ("n", "<p>x</p>", False, False, False, None)),
    ((), {"content": 5, "name": None}, (None, 5, False, False, False, None)),
])
def test_phtml(args, kwargs, fields):
    card = phtml(*args, **kwargs)
    assert type(card) is HTMLEmbedCard and html_fields(card) == fields


@pytest.mark.parametrize("kwargs, box_name, html_name", [
    ({}, "_box", ""),
    ({"name": "intro"}, "intro_box", "intro"),
    ({"name": None}, None, None),
    ({"name": 7}, "7_box", 7),
    ({"name": 2.5}, "2.5_box", 2.5),
])
def test_ptext_names(kwargs, box_name, html_name):
    box = ptext("<p>t</p>", **kwargs)
    assert type(box) is BoxCard and type(box.child) is HTMLEmbedCard
    assert (box.name, box.url, box.sx) == (box_name, None, None)
    assert box.child.name == html_name and box.child.html == "<p>t</p>"
    assert box.generate()["data"] == {"name": box_name, "url": None, "sx": None}


def test_ptext_style_and_realtime_keywords():
    style = {"padding": 4}
    box = ptext("<p>t</p>", style, "s", use_socketio_support=True, centrifuge_channel="c")
    assert box.sx is style
    assert html_fields(box.child) == ("s", "<p>t</p>", True, False, False, "c")
    assert box.child.create_update_event("v").name == "qexupdate_s"
    # The flags go to the HTML card only.
    assert not hasattr(box, "use_socketio_support")


@pytest.mark.parametrize("kwargs, message", [
    ({"html": "<p>other</p>"}, "got multiple values for argument 'html'"),
    ({"bogus": 1}, "got an unexpected keyword argument 'bogus'"),
])
def test_ptext_keyword_errors_come_before_the_box(kwargs, message, monkeypatch):
    made = []
    monkeypatch.setattr(box_module, "BoxCard", lambda *a, **k: made.append((a, k)))

    class Name:
        def __format__(self, spec):
            made.append("formatted")
            return "x"

    with pytest.raises(TypeError, match=message):
        ptext("<p>t</p>", name=Name(), **kwargs)
    assert made == []


def test_shorthands_import_the_box_on_every_call(monkeypatch):
    made = []
    monkeypatch.setattr(box_module, "BoxCard", lambda *a, **k: made.append((a, k)) or "boxed")
    card = object()
    assert plink(card, "/u") == "boxed"
    assert ptext("t", name="n") == "boxed"
    assert made[0] == ((card,), {"url": "/u", "sx": None})
    assert made[1][1] == {"sx": None, "name": "n_box"} and made[1][0][0].name == "n"


@pytest.mark.parametrize("args, kwargs, sx", [
    (("/next",), {}, None),
    (("https://example.org",), {"sx": {"c": 1}}, {"c": 1}),
    (("", None), {}, None),
])
def test_plink(args, kwargs, sx):
    inner = phtml("<a>go</a>", "go")
    box = plink(inner, *args, **kwargs)
    assert type(box) is BoxCard and box.child is inner
    assert (box.name, box.url, box.sx) == (None, args[0], sx)
    assert plink("any value", "/u").child == "any value"


class Text(str):
    pass


@pytest.mark.parametrize("url, got", [(None, "NoneType"), (Text("/u"), "Text"), (3, "int")])
def test_plink_url_is_checked_before_the_import(url, got, monkeypatch):
    monkeypatch.setitem(sys.modules, BOX_MODULE, None)  # the box module cannot be imported
    with pytest.raises(TypeError) as err:
        plink(phtml("x"), url)
    assert str(err.value) == f"Argument 'url' has incorrect type (expected str, got {got})"
    with pytest.raises(ImportError):
        plink(phtml("x"), "/u")
    with pytest.raises(ImportError):
        ptext("x")
    assert type(phtml("x")) is HTMLEmbedCard


def test_missing_box_class_is_an_import_error(monkeypatch):
    monkeypatch.delattr(box_module, "BoxCard")
    with pytest.raises(ImportError, match="cannot import name 'BoxCard'"):
        ptext("x")


def test_calling_errors():
    with pytest.raises(TypeError):
        phtml()
    with pytest.raises(TypeError):
        ptext()
    with pytest.raises(TypeError):
        plink(phtml("x"))
    with pytest.raises(TypeError):
        plink(phtml("x"), "/u", None, None)


def test_signatures():
    assert str(inspect.signature(phtml)) == "(content, name='')"
    assert str(inspect.signature(ptext)) == "(content, sx=None, name='', **kwargs)"
    assert str(inspect.signature(plink)) == "(fields: 'Card', url: 'str', sx=None)"
    for fn in (phtml, ptext, plink):
        assert fn.__doc__ is None and fn.__module__ == "zindora.fields.common.glosset"
