"""The application's OpenAPI document builds for every typed route and shows
the published fields."""
import dataclasses
from typing import Any, List, Optional

from fastapi import FastAPI, Request, Response, UploadFile
from fastapi.testclient import TestClient

import zindora.velmoor as velmoor
from zindora.async_page import AsyncPage
from zindora.fields.card import InputCard
from zindora.types import ParsedQexField, RawQexField

from endpoint_cards import Group

Web = velmoor.Web


@dataclasses.dataclass
class FilesCard(InputCard):
    name: str = "files"

    def parse(self, data: List[UploadFile]) -> int:
        return len(data)


class CatalogPage(AsyncPage):
    is_typed = True

    def __init__(self):
        super().__init__(Group(cards=[FilesCard(), InputCard()]))
        self.fields.cards[-1].name = "note"

    async def get_content(self, theme: Optional[str] = None, page: int = 1) -> dict:
        return {}

    async def get_compiled_events(self, request: Request, level: int = 0) -> list:
        return []

    async def search(self, q: str, response: Response) -> Any:
        return []

    async def upload(self, count: int, files: int = ParsedQexField(), note: str = "", size: int = None,
                     label: str = RawQexField(alias="x-label"), resp: Response = None, **rest) -> dict:
        return {}

    async def process(self, summary: str, title: str = RawQexField("untitled", alias="doc-title")) -> str:
        return "/"


def test_openapi_document_builds_for_every_typed_route():
    page = CatalogPage()
    app = FastAPI()
    app.add_api_route("/content", Web.make_send_content_typed("catalog", page, ["theme"]), methods=["GET"])
    app.add_api_route("/events", Web.make_send_compiled_events_typed("catalog", page, []), methods=["GET"])
    app.add_api_route("/search", Web.make_send_ajax_get_content_typed("search", page, page.search), methods=["GET"])
    app.add_api_route("/upload", Web.make_send_ajax_post_content_typed("upload", page, page.upload),
                      methods=["POST"])
    app.add_api_route("/process", Web.make_process_page_form_typed("catalog", page), methods=["POST"])

    r = TestClient(app).get("/openapi.json")
    assert r.status_code == 200
    doc = r.json()
    assert set(doc["paths"]) == {"/content", "/events", "/search", "/upload", "/process"}

    def query(path):
        return {p["name"]: p["required"] for p in doc["paths"][path]["get"].get("parameters", [])}

    assert query("/content") == {"theme": False, "page": False}
    assert query("/events") == {"level": False}
    assert query("/search") == {"q": True}

    def form(path):
        ref = doc["paths"][path]["post"]["requestBody"]["content"]
        [(media, body)] = ref.items()
        name = body["schema"]["$ref"].rsplit("/", 1)[-1]
        schema = doc["components"]["schemas"][name]
        return media, set(schema["properties"]), set(schema.get("required", []))

    media, props, required = form("/upload")
    assert media == "multipart/form-data"
    assert props == {"count", "files", "note", "size", "x-label"}
    assert required == {"count", "files", "note", "x-label"}
    # a plain parameter of process stays a query parameter
    assert {p["name"] for p in doc["paths"]["/process"]["post"]["parameters"]} == {"summary"}
    media, props, required = form("/process")
    assert (media, props, required) == ("application/x-www-form-urlencoded", {"doc-title"}, set())
