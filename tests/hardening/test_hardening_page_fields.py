"""A query or form field may be called `self`: the page's own methods take
it as data, on every kind of page endpoint."""
import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web


class Recording(AsyncPage):
    def __init__(self):
        super().__init__()
        self.seen = []

    async def get_content(self, /, **data):
        self.seen.append(data.get("self"))
        return await super().get_content(**data)


@pytest.mark.parametrize("page_class, path, method, data", [
    (AsyncPage, "/api/content/home", "GET", None),
    (type("Compiled", (AsyncPage,), {"is_compiled": True}), "/api/compiled/events/home", "GET", None),
    (AsyncPage, "/api/process/home", "POST", {"self": "1"}),
    (Recording, "/api/content/home", "GET", None),
], ids=["content", "compiled_events", "form", "overriding_page"])
def test_a_field_named_self_is_data(page_class, path, method, data):
    page = page_class()
    web = Web({"home": page}, disable_serving=True)
    client = TestClient(web.add_endpoints(FastAPI()))
    if method == "GET":
        response = client.get(path, params={"self": "1"})
    else:
        response = client.post(path, data=data, follow_redirects=False)
    assert response.status_code in (200, 303)
    if isinstance(page, Recording):
        assert page.seen == ["1"]


@pytest.mark.parametrize("method", ["get_content", "get_compiled_events", "process"])
async def test_page_methods_take_self_as_a_keyword(method):
    await getattr(AsyncPage(), method)(self="1")
