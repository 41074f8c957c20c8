"""Every `catch (...)` in our C++ first lets a thread ended at exit go on.

That unwind has no exception object, so only `catch (...)` sees it; a
handler that swallows it makes glibc abort the process. A new handler that
forgets the check fails here, before any exit test has to catch it by luck.
"""
import pathlib
import re

import pytest

CPP = pathlib.Path(__file__).resolve().parents[2] / "cpp"
CATCH_ALL = re.compile(r"catch\s*\(\s*\.\.\.\s*\)\s*\{")


def catch_all_sites():
    for path in sorted(CPP.rglob("*.[ch]pp")):
        text = path.read_text()
        for m in CATCH_ALL.finditer(text):
            line = text.count("\n", 0, m.start()) + 1
            first = text[m.end():].lstrip().split("\n", 1)[0]
            yield f"{path.relative_to(CPP)}:{line}", first


@pytest.mark.skipif(not CPP.is_dir(), reason="needs the source tree")
def test_every_catch_all_lets_a_thread_exit_pass():
    sites = list(catch_all_sites())
    assert sites
    wrong = [where for where, first in sites if not re.fullmatch(r"if \((zc::)?caught_thread_exit\(\)\) throw;.*", first)]
    assert wrong == []
