"""Web.compile: every page's compilation written to content.json."""
import io
import json
import math

import jsonpatch
import pytest

from zindora.async_page import AsyncPage, PageCompilation
from zindora.fields.common.compiled import CompiledCard
from zindora.velmoor import Web

from compiled_models import Note, Panel, Styled, sample_note


class Recording(AsyncPage):
    """A page that records the levels it is compiled with."""

    def __init__(self, fields, components=None):
        super().__init__(fields)
        self.levels = []
        self.components = components

    def compile(self, level: str = "fields") -> PageCompilation:
        self.levels.append(level)
        result = super().compile(level=level)
        if self.components is not None:
            result.compiled_components = self.components
        return result


def make_web(pages):
    return Web(pages, disable_serving=True, allow_ajax_duplicates=True)


def expected_text(pages, components):
    return json.dumps({"pages": pages, "components": components}).encode()


@pytest.fixture
def site():
    shared = sample_note(Styled)
    shared.text = "h\u00e9 \u2603"
    home = Recording(Panel(items=[CompiledCard("greeting", shared), Note(name="plain", text="h\u00e9 \u2603")]))
    other = Recording(CompiledCard("other", Note(name="o", style={"ratio": math.nan, "big": math.inf})))
    pages = {"home": home, "start": "home", "welcome": "home", "other": other}
    return make_web(pages), home, other


@pytest.mark.parametrize("level", ["fields", "data", "none"])
def test_file_holds_every_path_and_component(tmp_path, site, level):
    web, home, other = site
    out = tmp_path / "a" / "b"
    assert web.compile(out, level=level) is None
    assert home.levels == other.levels == [level]
    raw = (out / "content.json").read_bytes()

    home_c, other_c = home.compile(level=level), other.compile(level=level)
    components = {**home_c.compiled_components, **other_c.compiled_components}
    assert list(components) == ["greeting", "other"]
    if level == "none":
        pages = {}
    else:
        pages = {"home": home_c.compiled_content, "start": home_c.compiled_content,
                 "welcome": home_c.compiled_content, "other": other_c.compiled_content}
    # Exactly the standard encoder's text: ASCII escapes, NaN/Infinity
    # tokens, no newline at the end.
    assert raw == expected_text(pages, components)
    assert raw.isascii() and b"NaN" in raw and b"Infinity" in raw and b"\\u2603" in raw
    read = json.loads(raw)
    assert list(read) == ["pages", "components"]
    assert list(read["pages"]) == list(pages)


def test_exclusions_name_canonical_paths(tmp_path, site):
    web, home, other = site
    web.pages["broken"] = object()  # excluded, so never tested

    web.compile(tmp_path, exclude_routes=["home", "broken"])
    read = json.loads((tmp_path / "content.json").read_text())
    assert list(read["pages"]) == ["other"] and list(read["components"]) == ["other"]
    assert home.levels == []

    class Starting:  # any collection: its own `in` decides
        def __contains__(self, route):
            return route.startswith("b")

    web.compile(tmp_path, exclude_routes=Starting())
    read = json.loads((tmp_path / "content.json").read_text())
    assert list(read["pages"]) == ["home", "start", "welcome", "other"]

    with pytest.raises(RuntimeError):  # an alias excludes nothing
        web.compile(tmp_path, exclude_routes={"start", "welcome"})


def test_component_key_clash_later_page_wins(tmp_path):
    first = Recording(Note(name="a"), components={"shared": {"from": "first"}, "one": 1})
    second = Recording(Note(name="b"), components={"shared": {"from": "second"}, "two": 2})
    web = make_web({"first": first, "second": second})
    web.compile(tmp_path, level="none")
    read = json.loads((tmp_path / "content.json").read_text())
    assert read == {"pages": {}, "components": {"shared": {"from": "second"}, "one": 1, "two": 2}}
    assert list(read["components"]) == ["shared", "one", "two"]


def test_no_output_path_compiles_and_writes_nothing(tmp_path, site, monkeypatch):
    web, home, other = site
    monkeypatch.chdir(tmp_path)
    assert web.compile() is None
    assert home.levels == other.levels == ["fields"]
    assert list(tmp_path.iterdir()) == []


def test_no_pages_and_an_existing_file_replaced(tmp_path):
    (tmp_path / "content.json").write_text("old and much longer than the new text" * 10)
    make_web({}).compile(tmp_path)
    assert (tmp_path / "content.json").read_bytes() == b'{"pages": {}, "components": {}}'


class NoFields(AsyncPage):
    pass


class Imitation:
    """Has a root card, but is no page."""

    fields = Note()
    ajax_post = ajax_get = {}

    def get_io_cards(self):
        return []

    def __str__(self):
        return "imitation"


@pytest.mark.parametrize("bad, shown", [
    (lambda: NoFields(), None),
    (lambda: Imitation(), "imitation"),
])
def test_page_without_fields_stops_before_anything_is_written(tmp_path, bad, shown):
    good = Recording(Note())
    page = bad()
    web = make_web({"good": good, "bad": page, "later": Recording(Note())})
    out = tmp_path / "out"
    with pytest.raises(RuntimeError) as info:
        web.compile(out)
    assert str(info.value) == f"Page bad :: {shown or page} has no fields to compile"
    assert good.levels == ["fields"]
    assert not out.exists()


def test_text_output_path_fails_before_writing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(AttributeError):
        make_web({"p": Recording(Note())}).compile("out")
    assert list(tmp_path.iterdir()) == []


def test_unencodable_content_keeps_the_old_file(tmp_path):
    (tmp_path / "content.json").write_text("good")
    web = make_web({"p": Recording(Note(), components={"bad": object()})})
    with pytest.raises(TypeError):
        web.compile(tmp_path)
    assert [p.name for p in tmp_path.iterdir()] == ["content.json"]
    assert (tmp_path / "content.json").read_text() == "good"


_real_open = io.open


class HalfWritten(io.StringIO):
    """A file whose write stores half of the text, then fails."""

    def __init__(self, path):
        super().__init__()
        self.path = path

    def write(self, text):
        with _real_open(self.path, "w") as f:
            f.write(text[: len(text) // 2])
        raise OSError(28, "No space left on device")


def test_failed_write_keeps_the_old_file_and_leaves_no_stray_file(tmp_path, monkeypatch):
    (tmp_path / "content.json").write_text("good")
    web = make_web({"p": Recording(Note())})
    with monkeypatch.context() as patched:
        patched.setattr(io, "open", lambda path, *a, **k: HalfWritten(path))
        with pytest.raises(OSError, match="No space left"):
            web.compile(tmp_path)
    assert [p.name for p in tmp_path.iterdir()] == ["content.json"]
    assert (tmp_path / "content.json").read_text() == "good"

    # A target that cannot be replaced: the error comes through, no stray file.
    (tmp_path / "content.json").unlink()
    (tmp_path / "content.json").mkdir()
    with pytest.raises(OSError):
        web.compile(tmp_path)
    assert [p.name for p in tmp_path.iterdir()] == ["content.json"]


def test_compile_signature():
    import inspect

    assert str(inspect.signature(Web.compile)) == (
        "(self, output_path: 'Optional[Path]' = None, level: \"Literal['fields', 'data', 'none']\" = 'fields', "
        "exclude_routes: 'Optional[Collection[str]]' = None) -> 'None'")


def test_bases_in_the_file_rebuild_the_current_documents(tmp_path, site):
    web, home, other = site
    web.compile(tmp_path)
    components = json.loads((tmp_path / "content.json").read_text())["components"]
    greeting = home.fields.items[0]
    greeting.fields.style["color"] = "red"
    greeting.fields.tags.append("new")
    doc = greeting.generate()
    rebuilt = jsonpatch.apply_patch(components[doc["data"]["name"]], doc["data"]["patch"])
    assert rebuilt == greeting.fields.generate()
