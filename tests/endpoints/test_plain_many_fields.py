"""A body of many form fields through the plain AJAX POST and form
endpoints: flattened with one pass over the parsed form, never a getlist
per field (each getlist scans the whole form)."""
import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient
from starlette.datastructures import ImmutableMultiDict

from zindora.async_page import AsyncPage
from zindora.velmoor import Web


class Page(AsyncPage):
    def __init__(self):
        super().__init__()
        self.calls = []

    async def save(self, **kwargs):
        self.calls.append(kwargs)
        return {"fields": len(kwargs)}

    async def process(self, **kwargs):
        self.calls.append(kwargs)
        return "/done"


@pytest.fixture
def getlist_calls(monkeypatch):
    """How often any form's getlist was called (FormData inherits it)."""
    calls = []
    getlist = ImmutableMultiDict.getlist

    def counting(self, key):
        calls.append(key)
        return getlist(self, key)

    monkeypatch.setattr(ImmutableMultiDict, "getlist", counting)
    return calls


RULE = "by_underscore"
ENDPOINTS = [
    pytest.param(lambda page: Web.make_send_ajax_post_content("save", page, page.save, aggregation_rule=RULE), 200,
                 id="ajax_post"),
    pytest.param(lambda page: Web.make_process_page_form("p", page, aggregation_rule=RULE), 303, id="form"),
]


@pytest.mark.parametrize("make, status", ENDPOINTS)
def test_many_fields_reach_the_page_without_a_getlist_per_field(getlist_calls, make, status):
    n = 5000
    body = "&".join(f"f{i}=" for i in range(n)) + f"&f1=x&p{Web.QEXBREAK}k=v&f1=y"
    page = Page()
    app = FastAPI()
    app.add_api_route("/post", make(page), methods=["POST"])
    client = TestClient(app, follow_redirects=False)
    r = client.post("/post", content=body, headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert r.status_code == status
    expected = {f"f{i}": "" for i in range(n)}
    expected["f1"] = ["", "x", "y"]
    expected["p"] = {"__value": None, "k": "v"}
    assert page.calls == [expected]
    assert list(page.calls[0]) == list(expected)
    assert getlist_calls == []
