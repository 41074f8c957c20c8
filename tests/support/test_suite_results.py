"""The suite runner (scripts/suite-results.sh): a run's short summary names
the tests that failed or erred and lists the tests it skipped with the reason
of each, and the run ends with the line saying how it closed."""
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


FAILING_SUITE = textwrap.dedent('''\
    import pytest


    @pytest.fixture
    def broken_fixture():
        raise RuntimeError("the fixture broke")


    def test_runs():
        pass


    def test_fails():
        assert 1 == 2, "one is not two"


    def test_errs(broken_fixture):
        pass


    @pytest.mark.skip(reason="no frobnicator on this machine")
    def test_needs_a_frobnicator():
        pass
''')


def run_suite(tmp_path, suite):
    """Runs run_suite over a tree laid out as the repository's (tests/ beside
    pyproject.toml) holding `suite` as tests/test_some.py, then print_results,
    in a shell without pipefail; the script's exit status is run_suite's."""
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "test_some.py").write_text(suite)
    (tmp_path / "pyproject.toml").write_text(
        '[tool.pytest.ini_options]\nasyncio_default_fixture_loop_scope = "function"\n')
    env = {name: value for name, value in os.environ.items() if name != "ZINDORA_RESULTS_FILE"}
    script = (f'. "{ROOT / "scripts" / "suite-results.sh"}"; run_suite label "{sys.executable}"; rc=$?; '
              'print_results; exit $rc')
    return subprocess.run(["bash", "-c", script], cwd=tmp_path, capture_output=True, text=True, timeout=300,
                          env={**env, "ZINDORA_TEST_WORKERS": "1"})


def test_a_run_says_why_tests_were_skipped(tmp_path):
    assert ("each run's short summary names every test that failed or erred and lists the tests it "
            "skipped with the reason of each (pytest's `-rfEs`)") in README
    done = run_suite(tmp_path, SUITE)
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.search(r"^SKIPPED \[1\] test_some\.py:\d+: no frobnicator on this machine$", done.stdout, re.M), \
        done.stdout
    assert re.fullmatch(r"label: 1 passed, 1 skipped in [0-9.]+s \(pytest exit status 0\)",
                        done.stdout.splitlines()[-1]), done.stdout


def test_a_failing_run_names_its_failures_and_errors(tmp_path):
    # -rs alone replaces pytest's default -rfE: such a run's summary would list
    # the skip and neither the failure nor the error. The status is pytest's,
    # not that of the tee its output goes through.
    done = run_suite(tmp_path, FAILING_SUITE)
    assert done.returncode == 1, done.stdout + done.stderr
    summary = done.stdout.split("short test summary info", 1)[-1]
    assert re.search(r"^FAILED test_some\.py::test_fails - AssertionError: one is not two", summary, re.M), \
        done.stdout
    assert re.search(r"^ERROR test_some\.py::test_errs - RuntimeError: the fixture broke$", summary, re.M), \
        done.stdout
    assert re.search(r"^SKIPPED \[1\] test_some\.py:\d+: no frobnicator on this machine$", summary, re.M), \
        done.stdout
    assert re.fullmatch(r"label: 1 failed, 1 passed, 1 skipped, 1 error in [0-9.]+s \(pytest exit status 1\)",
                        done.stdout.splitlines()[-1]), done.stdout
