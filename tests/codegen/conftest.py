"""Shared set-up of the card generator tests: the real datamodel-codegen on
PATH, a private temporary directory (to see what is left in it), and a working
directory without poetry.lock."""
import os
import shutil
import sys
import tempfile
import types

import pytest

BIN = os.path.dirname(sys.executable)


@pytest.fixture(autouse=True)
def codegen_env(tmp_path, monkeypatch):
    monkeypatch.setenv("PATH", BIN + os.pathsep + os.environ.get("PATH", ""))
    monkeypatch.delenv("POETRY_ACTIVE", raising=False)
    work = tmp_path / "cwd"
    work.mkdir()
    monkeypatch.chdir(work)
    temp = tmp_path / "temp"
    temp.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(temp))
    return types.SimpleNamespace(cwd=work, temp=temp)


@pytest.fixture
def need_codegen():
    if shutil.which("datamodel-codegen") is None:
        pytest.skip("datamodel-codegen is not installed (pip install datamodel-code-generator)")
