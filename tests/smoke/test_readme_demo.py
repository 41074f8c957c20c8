"""The demo's pages and calls as the README lists them answer on the demo."""
import re
from pathlib import Path

import pytest
import requests

from serving_helpers import demo_server

README = (Path(__file__).resolve().parents[2] / "README.md").read_text()
DEMO_SECTION = README[README.index("The demo serves on"):README.index("**What a browser shows.**")]

# README text -> the request it stands for (method, path, form)
CALLS = {
    "`/api/ajax_content/hello?name=Ada`": ("GET", "/api/ajax_content/hello?name=Ada", None),
    "`/api/ajax_content/increment`": ("POST", "/api/ajax_content/increment", {}),
    "`POST /api/process/guestbook`": ("POST", "/api/process/guestbook", {"author": "Ada", "message": "hi"}),
    "`curl -X POST -d message=hi .../api/ajax_content/toast`": ("POST", "/api/ajax_content/toast", {"message": "hi"}),
    "`curl -X POST -d seconds=2 .../api/ajax_content/shake`": ("POST", "/api/ajax_content/shake", {"seconds": "2"}),
    "`curl -X POST -d key=share .../api/ajax_content/open_details`":
        ("POST", "/api/ajax_content/open_details", {"key": "share"}),
}


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base


def test_every_listed_page_has_content(demo):
    pages = re.findall(r"^- `/(\w*)`(?: \(also `/(\w+)`\))?", DEMO_SECTION, flags=re.M)
    paths = []
    for page, alias in pages:
        paths += [page, alias] if alias else [page]
    assert paths == ["", "start", "counter", "guestbook", "tables", "boxes", "more"]
    for path in paths:
        answer = requests.get(f"{demo}/api/content/{path}", timeout=10)
        assert answer.status_code == 200 and answer.json()["card"], path


@pytest.mark.parametrize("shown", list(CALLS))
def test_every_listed_call_answers(demo, shown):
    assert shown in DEMO_SECTION
    method, path, form = CALLS[shown]
    answer = requests.request(method, demo + path, data=form, allow_redirects=False, timeout=10)
    if path.startswith("/api/process/"):
        assert answer.status_code == 303 and "303 redirect" in DEMO_SECTION
    else:
        assert answer.status_code == 200 and isinstance(answer.json(), dict)
