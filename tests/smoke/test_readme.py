"""What the README shows is what the repository holds: its code blocks are the
example files' own text, the paths it names exist, its commands do what it says."""
import hashlib
import re
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
EXAMPLES = ROOT / "examples"


def code_blocks(language):
    return re.findall(rf"^```{language}\n(.*?)^```", README, flags=re.S | re.M)


def named_paths():
    """Repository paths the README names in backticks (folders end in "/")."""
    found = set()
    for text in re.findall(r"`([^`\n]+)`", README):
        for word in text.split():
            if re.fullmatch(r"(examples|bench|scripts|src|tests|cpp)/[\w./-]*", word) and "<" not in word:
                found.add(word.rstrip("."))
    return sorted(found)


@pytest.mark.parametrize("block", code_blocks("python"), ids=lambda b: b.splitlines()[0][:40])
def test_python_blocks_are_kept_verbatim_from_an_example(block):
    homes = [p.name for p in sorted(EXAMPLES.glob("*.py")) if block in p.read_text()]
    assert homes, "this README block is in no file of examples/:\n" + block


def test_every_named_path_exists():
    paths = named_paths()
    assert "bench/loadgen.py" in paths and "examples/typed_page.py" in paths
    assert [p for p in paths if not (ROOT / p).exists()] == []


def run_archive_tool(cwd, *args):
    return subprocess.run([sys.executable, str(ROOT / "scripts" / "make_frontend_archive.py"), *args],
                          cwd=cwd, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("args", [["--help"], ["-h"]])
def test_archive_tool_help_writes_nothing(tmp_path, args):
    done = run_archive_tool(tmp_path, *args)
    assert done.returncode == 0
    assert "usage:" in done.stdout and "SHA-256" in done.stdout
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize("args, written", [([], "static.zip"), (["out/bundle.zip"], "out/bundle.zip")])
def test_archive_tool_writes_the_archive_and_prints_its_digest(tmp_path, args, written):
    if args:
        (tmp_path / "out").mkdir()
    done = run_archive_tool(tmp_path, *args)
    assert done.returncode == 0, done.stderr
    assert done.stdout == hashlib.sha256((tmp_path / written).read_bytes()).hexdigest() + "\n"
    assert "`.venv/bin/python scripts/make_frontend_archive.py\n  [out.zip]`" in README


def test_archive_tool_refuses_unknown_options(tmp_path):
    done = run_archive_tool(tmp_path, "--out", "x.zip")
    assert done.returncode == 2 and "unrecognized arguments" in done.stderr
    assert list(tmp_path.iterdir()) == []
