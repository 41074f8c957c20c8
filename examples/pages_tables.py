"""The demo's "tables" page: a table of planets, filled from a pandas data frame
when pandas is installed (by hand otherwise), whose rows link to the planet's
article, and a notification card whose toast reaches every connected browser
over Socket.IO when the page's AJAX call is posted:

    curl -X POST -d message=hi http://127.0.0.1:8008/api/ajax_content/toast

The form field "message" is text of at most 200 characters ("Hello from the
tables page" when not given); a longer text, a file or the field given twice
is answered with 422.
"""
from typing import Dict

from fastapi import Form

from zindora.async_page import AsyncPage
from zindora.fields.common.sigrune import SigruneCard
from zindora.fields.containers.table import TableCard

from demo_cards import ShelfCard
from demo_inputs import OneValueEach

try:
    import pandas as pd
except ImportError:  # the page still works, with a table filled by hand
    pd = None

WIKI = "https://en.wikipedia.org/wiki/"
PLANETS = [
    ("Mercury", 0.39, 0, WIKI + "Mercury_(planet)"),
    ("Venus", 0.72, 0, WIKI + "Venus"),
    ("Earth", 1.0, 1, WIKI + "Earth"),
    ("Mars", 1.52, 2, WIKI + "Mars"),
    ("Jupiter", 5.2, 95, WIKI + "Jupiter"),
    ("Saturn", 9.54, 146, WIKI + "Saturn"),
]
COLUMNS = ["Planet", "Distance (AU)", "Moons"]
MAX_TOAST = 200  # a toast is a line of text, sent to every browser


def planets_table() -> TableCard:
    table = TableCard(name="planets", sxMap={"row": {"cursor": "pointer"}})
    if pd is not None:
        df = pd.DataFrame(PLANETS, columns=COLUMNS + ["link"])
        # Most moons first: the table keeps the frame's order.
        table.set_df(df.sort_values("Moons", ascending=False, kind="stable"), column_with_urls="link")
    else:
        planets = sorted(PLANETS, key=lambda planet: -planet[2])
        table.headers = [list(COLUMNS)]
        table.rows = [[planet, distance, str(moons)] for planet, distance, moons, _ in planets]
        table.row_urls = [link for *_, link in planets]
    return table


class TablesPage(AsyncPage):
    is_typed = True  # the framework parses and bounds what the AJAX call takes

    def __init__(self) -> None:
        self.table = planets_table()
        self.notes = SigruneCard(name="notes", use_socketio_support=True)
        super().__init__(ShelfCard(name="tables_column", cards=[self.table, self.notes]))
        self.ajax_post = {"toast": self.toast}

    async def toast(self, message: str = Form("Hello from the tables page", max_length=MAX_TOAST),
                    once: OneValueEach = None) -> Dict[str, str]:
        # Every connected browser hears it on "qextoast_notes".
        event = self.notes.create_toast_event(message, alert_type="info")
        await event.emit(self.io)
        return {"sent": event.name, "message": message}
