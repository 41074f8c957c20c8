"""The examples and the installed package type-check against the shipped
stubs; the stubs take what the modules take (card names and custom card
classes in Card.fill, a Web's settings as its attributes), and a page's hooks
take the parameters the page gives them."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"

FILL = '''from dataclasses import dataclass
from typing import Any, Dict

from zindora.fields.card import Card


@dataclass
class Note(Card):
    name: str = "note"


class Pinned(Note):
    pass


card = Note()
by_name: Dict[str, Any] = {"note": {"name": "n"}}
card.fill(by_name)
card.fill({"note": {"name": "n"}, Pinned: {"name": "p"}})
card.fill({Pinned: {"name": "p"}}, inplace=True, generate=False)
card.fill({"note": "not the attributes"})
'''


PAGE = '''from dataclasses import dataclass
from typing import Any

from fastapi import Form

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class Note(Card):
    title: str = ""
    name: str = "note"


class NotePage(AsyncPage):
    is_typed = True

    def __init__(self) -> None:
        self.note = Note()
        super().__init__(self.note)

    async def get_content(self, theme: str = "light") -> Any:
        return self.note.generate()

    async def process(self, title: str = Form(min_length=1), times: int = Form(1)) -> str:
        self.note.title = title * times
        return "/"


class NotAwaitable(AsyncPage):
    def process(self, title: str = "") -> str:
        return "/"


web = Web({"": NotePage()}, admin_subdomain="/admin/")
routes: str = web.admin_subdomain + "api/"
web.cookie_keys.append("theme")
subject: str = web.centrifuge_sub_fn({"theme": "dark"})
web.error_logger.info("%d pages, sockets %s", len(web.pages), web.use_socketio_support)
web.admin_subdomain = None
'''


def mypy(*args, cwd):
    pytest.importorskip("mypy")
    # socketio ships no type information; the examples' own code is what is checked.
    command = [sys.executable, "-m", "mypy", "--no-error-summary", "--ignore-missing-imports", *args]
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd,
                          env={**os.environ, "MYPY_CACHE_DIR": os.devnull}, timeout=600)


def test_examples_type_check():
    done = mypy(*sorted(path.name for path in EXAMPLES.glob("*.py")), cwd=EXAMPLES)
    assert done.returncode == 0, done.stdout + done.stderr


def test_installed_package_type_checks(tmp_path):
    # Run away from the source tree: what is checked is the installed package,
    # its platform modules beside the stubs it ships.
    done = mypy("-p", "zindora", cwd=tmp_path)
    assert done.returncode == 0, done.stdout + done.stderr


def test_page_hooks_take_their_own_parameters_and_web_keeps_its_settings(tmp_path):
    (tmp_path / "page.py").write_text(PAGE)
    done = mypy("page.py", cwd=tmp_path)
    # Refused: a hook the application could not await, and a setting of the wrong type.
    refused = [f"page.py:{number}" for number, line in enumerate(PAGE.splitlines(), 1)
               if line.strip() in ('def process(self, title: str = "") -> str:', "web.admin_subdomain = None")]
    assert [line.split(": error:")[0] for line in done.stdout.splitlines() if ": error:" in line] == refused, \
        done.stdout


def test_fill_takes_names_and_custom_card_classes(tmp_path):
    (tmp_path / "fill.py").write_text(FILL)
    done = mypy("fill.py", cwd=tmp_path)
    # Only the value that is not an attribute dictionary is refused.
    assert [line.split(": error:")[0] for line in done.stdout.splitlines()] == ["fill.py:21"], done.stdout
