"""The typed stubs beside the C++ modules say what the modules really offer."""
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
ALLOWLIST = ROOT / "stubtest-allowlist.txt"
MYPY_CONFIG = ROOT / "stubtest-mypy.ini"


def extension_modules():
    sys.path.insert(0, str(ROOT / "scripts"))
    try:
        import make_stubs
    finally:
        sys.path.pop(0)
    return make_stubs.extension_modules()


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
