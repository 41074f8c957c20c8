"""The README's sections on forms, input cards and tables from a data frame
say what a page receives and answers, over real servers on 127.0.0.1."""
from dataclasses import dataclass
from pathlib import Path

import pytest
import requests
from fastapi import Form
from fastapi.responses import JSONResponse

from serving_helpers import serve_program, serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.velmoor import Web

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
FORMS = README[README.index("### Forms"):README.index("### Input cards")]
INPUT_CARDS = README[README.index("### Input cards"):README.index("### Tables from a data frame")]
TABLES = README[README.index("### Tables from a data frame"):README.index("### Serving one card alone")]
FORM_PAGE = ROOT / "examples" / "form_page.py"


@pytest.fixture(scope="module")
def form_page():
    server = serve_program([str(FORM_PAGE)], "/api/content/")
    yield server.base
    server.stop()


def test_form_page_answers_as_the_readme_shows(form_page):
    shown = FORMS[FORMS.index("```python\n") + len("```python\n"):FORMS.index("```\n\n`curl")]
    assert shown in FORM_PAGE.read_text()
    command = "`curl -i -X POST -d title=Hi -d note__zindora__colour=red http://127.0.0.1:8008/api/process/`"
    assert command in FORMS and "answers `303 See Other` with `location: /`" in FORMS
    answer = requests.post(form_page + "/api/process/", data={"title": "Hi", "note__zindora__colour": "red"},
                           allow_redirects=False, timeout=10)
    assert (answer.status_code, answer.headers["location"]) == (303, "/")
    note = requests.get(form_page + "/api/content/", timeout=10).json()["data"]
    assert (note["title"], note["colour"]) == ("Hi", "red")


@dataclass
class Target(Card):
    name: str = "target"


class EchoPage(AsyncPage):
    """A plain page whose `process` answers with what it received, or goes where it is told."""

    def __init__(self):
        super().__init__(Target())

    async def process(self, go="", **fields):
        if not go:
            return JSONResponse({name: value for name, value in fields.items()})
        return go


def served(**settings):
    return serving_in_thread(Web({"page": EchoPage()}, **settings).get_app())


def test_process_receives_text_lists_and_nested_fields():
    assert ('`note__zindora__colour=red` arrives as `note={"__value": None, "colour": "red"}`, and\n'
            '`"__value"` holds what a field named just `note` gave') in FORMS
    assert "a text, a list of texts for a field sent twice" in FORMS
    with served() as base:
        answer = requests.post(base + "/api/process/page", data=[
            ("title", "Hi"), ("tag", "a"), ("tag", "b"), ("note", "n"), ("note__zindora__colour", "red"),
            ("other__zindora__size", "2")], timeout=10)
    assert answer.json() == {"title": "Hi", "tag": ["a", "b"], "note": {"__value": "n", "colour": "red"},
                             "other": {"__value": None, "size": "2"}}


class WavingPage(EchoPage):
    def __init__(self):
        super().__init__()
        self.ajax_post = {"wave": self.wave}

    async def wave(self):
        return {"waved": True}


def test_an_admin_prefix_stands_in_front_of_api_and_of_the_page_path():
    assert ('with `admin_subdomain="/admin/"` the form goes to `/admin/api/process/admin/<path>` and the content '
            'is at `/admin/api/content/admin/<path>`') in " ".join(FORMS.split())
    web = Web({"page": WavingPage()}, admin_subdomain="/admin/", disable_serving=True)
    with serving_in_thread(web.get_app()) as base:
        content = requests.get(base + "/admin/api/content/admin/page", timeout=10)
        form = requests.post(base + "/admin/api/process/admin/page", data={"x": "1"}, timeout=10)
        ajax = requests.post(base + "/admin/api/ajax_content/admin/wave", timeout=10)
        elsewhere = [requests.get(base + path, timeout=10).status_code
                     for path in ("/api/content/page", "/admin/api/content/page", "/api/content/admin/page")]
    assert content.json()["data"] == {"name": "target"}
    assert (form.status_code, form.json()) == (200, {"x": "1"})
    assert ajax.json() == {"waved": True}
    assert elsewhere == [404, 404, 404]


# (README text, Web settings, path under the prefix, what process returns, headers, Location)
REDIRECTS = [
    ('`Web(..., admin_subdomain="/admin/")` makes "/done" "/admin/done"',
     {"admin_subdomain": "/admin/"}, "/admin/api/process/admin/page", "/done", {}, "/admin/done"),
    ("With `disable_serving=True` (the front end served\n  elsewhere) the `serving_url` goes in front of it",
     {"disable_serving": True, "serving_url": "http://front.test"}, "/api/process/page", "/done", {},
     "http://front.test/done"),
    ("or, when that is None, the origin\n  (scheme, host and port) of the request's `Referer`",
     {"disable_serving": True}, "/api/process/page", "/done", {"Referer": "http://front.test:5173/page/?x=1"},
     "http://front.test:5173/done"),
    ("any other text (an absolute address, a relative one without the \"/\") is redirected\n  to unchanged",
     {"disable_serving": True}, "/api/process/page", "https://elsewhere.test/x", {}, "https://elsewhere.test/x"),
    ("any other text", {"admin_subdomain": "/admin/"}, "/admin/api/process/admin/page", "done", {}, "done"),
]


@pytest.mark.parametrize("said, settings, path, target, headers, location", REDIRECTS)
def test_what_process_returns_decides_the_redirect(said, settings, path, target, headers, location):
    assert said in FORMS
    with served(**settings) as base:
        answer = requests.post(base + path, data={"go": target}, headers=headers, allow_redirects=False,
                               timeout=10)
    assert (answer.status_code, answer.headers["location"]) == (303, location)


def test_a_response_from_process_is_sent_as_it_is():
    assert "a response object (any FastAPI `Response`) is sent as it is" in FORMS
    with served() as base:
        answer = requests.post(base + "/api/process/page", data={"x": "1"}, allow_redirects=False, timeout=10)
    assert (answer.status_code, answer.json()) == (200, {"x": "1"})


@dataclass
class Shout(InputCard):
    name: str = "shout"

    def parse(self, data: str) -> str:
        return data.upper() + "!"


class TypedFormPage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Shout())

    async def process(self, shout=None, times: int = Form(1)):
        return JSONResponse({"shout": shout, "times": times})


def test_input_cards_parse_what_is_submitted():
    assert "It adds `parse(data)`, which\nturns one submitted value into the card's value" in INPUT_CARDS
    assert "a parameter named like a card of the page is filled by that card's `parse`" in FORMS
    assert Shout().parse("hi") == "HI!" and InputCard.parse(Shout(), "hi") == "hi"
    assert Shout().parse_all({"shout": "a", "other": "b"}) == {"shout": "A!"}
    with serving_in_thread(Web({"": TypedFormPage()}).get_app()) as base:
        answer = requests.post(base + "/api/process/", data={"shout": "hi", "times": "2"}, timeout=10)
    assert answer.json() == {"shout": "HI!", "times": 2}


def test_set_df_fills_headers_rows_and_links():
    pd = pytest.importorskip("pandas")
    from zindora.fields.containers.table import TableCard

    assert "`column_with_urls` names a column of links: it becomes `row_urls`" in TABLES
    assert "integers become text, missing values the empty text" in TABLES
    assert "`int8`, `int16` and unsigned\ninteger cells stay numbers, and NumPy booleans" in TABLES
    df = pd.DataFrame({"Planet": ["Mars", "Venus"], "Moons": [2, None], "Rings": [0, 0],
                       "link": ["/mars", "/venus"]})
    table = TableCard(name="planets")
    table.set_df(df, column_with_urls="link")
    assert table.headers == [["Planet", "Moons", "Rings"]]
    assert table.rows == [["Mars", 2.0, "0"], ["Venus", "", "0"]]
    assert table.row_urls == ["/mars", "/venus"]
    assert list(df.columns) == ["Planet", "Moons", "Rings", "link"]  # the frame is not changed
    table.set_df(df)
    assert table.row_urls == [None, None] and table.headers == [["Planet", "Moons", "Rings", "link"]]
