"""A compiled page end to end: content.json written by Web.compile, patches
from the compiled-events route of a real uvicorn on 127.0.0.1."""
import json

import httpx
import jsonpatch
import pytest

from zindora.async_page import AsyncPage
from zindora.fields.card import qexcompile
from zindora.fields.common.compiled import CompiledCard
from zindora.velmoor import Web

from compiled_models import Note, Panel, Styled, sample_note
from serving_helpers import serving_in_thread


@qexcompile
class Banner(Note):
    def __init__(self, name):
        super().__init__(name=name, text="welcome", style={"font": {"size": 3}})


class Dashboard(AsyncPage):
    is_compiled = True


@pytest.mark.parametrize("typed", [False, True])
def test_events_rebuild_the_current_documents_from_content_json(tmp_path, typed):
    styled = sample_note(Styled)
    note = sample_note()
    banner = Banner(name="top")
    root = Panel(items=[CompiledCard("styled", styled), Panel(name="inner", items=[CompiledCard("note", note)]),
                        banner])
    page = Dashboard(root)
    page.is_typed = typed
    web = Web({"dash": page, "board": "dash"}, disable_serving=True)
    web.compile(tmp_path)
    bases = json.loads((tmp_path / "content.json").read_text())["components"]
    assert sorted(bases) == ["Banner", "note", "styled"]

    def current():
        return {"styled": styled.generate(), "note": note.generate(), "Banner": Note.generate(banner)}

    with serving_in_thread(web.get_app()) as base_url, httpx.Client(base_url=base_url) as client:
        def rebuilt(path):
            response = client.get(path)
            assert response.status_code == 200
            events = response.json()
            assert all(e["card"] == "CompiledCard" for e in events)
            return {e["data"]["name"]: jsonpatch.apply_patch(bases[e["data"]["name"]], e["data"]["patch"])
                    for e in events}

        assert rebuilt("/api/compiled/events/dash") == current()
        # Changes in place, nested ones included, and rebound fields.
        styled.style["font"]["size"] = 9
        styled.tags.append("new")
        note.text = "caf\u00e9"
        note.style.clear()
        banner.text = "goodbye"
        banner.tags = ["x", "y"]
        for path in ("/api/compiled/events/dash", "/api/compiled/events/board"):
            assert rebuilt(path) == current()
        assert client.get("/api/content/dash").status_code == 404
