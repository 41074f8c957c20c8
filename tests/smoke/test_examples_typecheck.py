"""The examples the README points to type-check against the stubs, and the
stub of Card.fill takes what fill takes: card names and custom card classes."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ["cards.py", "first_page.py", "typed_page.py", "compiled_card.py", "watch_events.py", "quiet_logs.py",
            "form_page.py"]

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


def mypy(*args, cwd):
    pytest.importorskip("mypy")
    # socketio ships no type information; the examples' own code is what is checked.
    command = [sys.executable, "-m", "mypy", "--no-error-summary", "--ignore-missing-imports", *args]
    return subprocess.run(command, capture_output=True, text=True, cwd=cwd,
                          env={**os.environ, "MYPY_CACHE_DIR": os.devnull}, timeout=600)


def test_examples_type_check():
    done = mypy(*EXAMPLES, cwd=ROOT / "examples")
    assert done.returncode == 0, done.stdout + done.stderr


def test_fill_takes_names_and_custom_card_classes(tmp_path):
    (tmp_path / "fill.py").write_text(FILL)
    done = mypy("fill.py", cwd=tmp_path)
    # Only the value that is not an attribute dictionary is refused.
    assert [line.split(": error:")[0] for line in done.stdout.splitlines()] == ["fill.py:21"], done.stdout
