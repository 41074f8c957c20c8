"""A page of a data-frame table and an event card, served by a real uvicorn on
127.0.0.1: its JSON content and an AJAX call answering with built events."""
import httpx
import numpy as np
import pandas as pd
import pytest

from zindora.async_page import AsyncPage
from zindora.fields.common.sigrune import SigruneCard
from zindora.fields.containers.table import TableCard
from zindora.velmoor import Web

from serving_helpers import load_example, serving_in_thread

Shelf = load_example("demo_cards").ShelfCard


class ScoresPage(AsyncPage):
    def __init__(self):
        self.notes = SigruneCard("notes", use_socketio_support=True)
        self.table = TableCard("scores", sxMap={"row": {"cursor": "pointer"}}, use_socketio_support=True)
        df = pd.DataFrame({
            "Player": ["Ada", "Alan", "Grace"],
            "Score": [np.int64(12), np.int64(7), np.int64(30)],
            "Ratio": [0.5, np.nan, 1.25],
            "Won": np.array([True, False, True]),
            "link": ["/p/ada", None, "/p/grace"],
        }).sort_values("Score", ascending=False)
        self.table.set_df(df, column_with_urls="link")
        self.table.rows[0].append(SigruneCard("badge"))
        super().__init__(Shelf(cards=[self.table, self.notes]))
        self.ajax_post = {"cheer": self.cheer}

    async def cheer(self, player: str = "", row: str = "0"):
        toast = self.notes.create_toast_event(f"Well done, {player}!", alert_type="success")
        added = self.table.create_insert_row_event(float(row), [player, self.notes])
        return {"events": [[e.name, e.data] for e in (toast, added)]}


NOTES_DOC = {"card": "SigruneCard", "data": {"name": "notes", "useSocketioSupport": True,
                                             "useCentrifugeSupport": False, "useMittSupport": False,
                                             "centrifugeChannel": None}}
BADGE_DOC = {"card": "SigruneCard", "data": {"name": "badge", "useSocketioSupport": False,
                                             "useCentrifugeSupport": False, "useMittSupport": False,
                                             "centrifugeChannel": None}}


@pytest.fixture(scope="module")
def served():
    page = ScoresPage()
    web = Web({"scores": page}, use_socketio_support=True)
    with serving_in_thread(web.get_app()) as base:
        yield base


def test_content_json_body(served):
    body = httpx.get(served + "/api/content/scores").json()
    assert body == {"card": "ShelfCard", "data": {"name": "shelf"}, "content": [
        {"card": "TableCard", "data": {
            "name": "scores",
            "headers": [["Player", "Score", "Ratio", "Won"]],
            "rows": [["Grace", "30", 1.25, True, BADGE_DOC], ["Ada", "12", 0.5, True], ["Alan", "7", "", False]],
            "rowUrls": ["/p/grace", "/p/ada", None],
            "sx": {}, "sxMap": {"row": {"cursor": "pointer"}},
            "useSocketioSupport": True, "useCentrifugeSupport": False, "useMittSupport": False,
            "centrifugeChannel": None}},
        NOTES_DOC,
    ]}


def test_ajax_call_answers_built_events(served):
    body = httpx.post(served + "/api/ajax_content/cheer", data={"player": "Ada", "row": "1.7"}).json()
    assert body == {"events": [
        ["qextoast_notes", {"message": "Well done, Ada!", "type": "success", "transition": None,
                            "position": "bottom-right", "sx": None}],
        ["qexinsertrow_scores", {"row": ["Ada", NOTES_DOC], "url": None, "idx": 1}],
    ]}
    # Building events leaves the table as it was.
    rows = httpx.get(served + "/api/content/scores").json()["content"][0]["data"]["rows"]
    assert len(rows) == 3


def test_start_up_report_names_the_announced_channels(capsys):
    Web({"scores": ScoresPage()}, use_socketio_support=True)
    err = capsys.readouterr().err
    channels = [line[len("(IO) "):] for line in err.splitlines() if line.startswith("(IO) ")]
    assert channels == ["qexaddrow_scores", "qexinsertrow_scores", "qexdelrow_scores",
                        "qexalert_notes", "qexreload_notes", "qexredirect_notes", "qexlog_notes", "qexpush_notes"]
