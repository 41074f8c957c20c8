"""The suite runner (scripts/suite-results.sh): a run lists the tests it
skipped with the reason of each, and ends with the line saying how it closed."""
import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
README = " ".join((ROOT / "README.md").read_text().split())

SUITE = textwrap.dedent('''\
    import pytest


    def test_runs():
        pass


    @pytest.mark.skip(reason="no frobnicator on this machine")
    def test_needs_a_frobnicator():
        pass
''')


def test_a_run_says_why_tests_were_skipped(tmp_path):
    assert "each run lists the tests it skipped with the reason of each (pytest's `-rs`)" in README
    # A tree laid out as the repository's: tests/ beside pyproject.toml.
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_some.py").write_text(SUITE)
    (tmp_path / "pyproject.toml").write_text(
        '[tool.pytest.ini_options]\nasyncio_default_fixture_loop_scope = "function"\n')
    env = {name: value for name, value in os.environ.items() if name != "ZINDORA_RESULTS_FILE"}
    script = f'. "{ROOT / "scripts" / "suite-results.sh"}" && run_suite label "{sys.executable}" && print_results'
    done = subprocess.run(["bash", "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                          env={**env, "ZINDORA_TEST_WORKERS": "1"})
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"^SKIPPED \[1\] test_some\.py:\d+: no frobnicator on this machine$", done.stdout, re.M), \
        done.stdout
    assert re.fullmatch(r"label: 1 passed, 1 skipped in [0-9.]+s \(pytest exit status 0\)",
                        done.stdout.splitlines()[-1]), done.stdout
