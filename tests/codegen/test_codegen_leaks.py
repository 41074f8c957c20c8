"""Leak check of the generator's functions: over many calls, the reference
counts of the arguments and the traced memory stay where they were."""
import contextlib
import types

import pytest

import zindora.code.gen as gen

from leak_check import assert_steady, raising, repeat

CALLS = 2000

content = "# c\nfrom typing import Any\n\n@dataclass\nclass Address:\n    streetName: str\n\n\n@dataclass\nclass MyCard:\n    userName: str\n"
card = "MyCard"
lines = ["    someField: int\n", "\n", "    # note: x\n"]
camel = "someFieldURL"
snake = "some_field_url"


class Sink:
    def write(self, text):
        return len(text)

    def flush(self):
        pass


@pytest.fixture
def skipping_run(tmp_path, monkeypatch):
    """handle_gen over entries that end before any command runs: an existing
    file without force, and a refused name."""
    out = tmp_path / "out"
    out.mkdir()
    (out / "my_card.py").write_text("x\n")
    entries = [{"card": card}, {"card": "not-a-name"}]
    monkeypatch.setattr(gen, "load_schema", lambda path: entries)
    args = types.SimpleNamespace(schema_file="unused", output_dir=str(out), force=False)
    sink = Sink()

    def run():
        with contextlib.redirect_stdout(sink):
            gen.handle_gen(args)
    return run, [args, entries, entries[0]]


OPERATIONS = {
    "_build_header": lambda: gen._build_header(card),
    "_process_classes": lambda: gen._process_classes(content, card),
    "_format_class": lambda: gen._format_class(card, lines, card),
    "camel_to_snake": lambda: gen.camel_to_snake(camel),
    "camel_to_snake-iterable": lambda: gen.camel_to_snake(list(camel)),
    "snake_to_camel": lambda: gen.snake_to_camel(snake),
    "_process_classes-error": lambda: raising(gen._process_classes, None, card),
}
WATCHED = [content, card, lines, camel, snake]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_rewriting_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)


def test_handle_gen_does_not_leak(skipping_run):
    run, watched = skipping_run
    assert_steady(repeat(run), watched, calls=500, warmup=100, traced_warmup=100)
