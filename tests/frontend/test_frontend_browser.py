"""The served front end in a real browser: headless Chromium opens page URLs
of a uvicorn server on 127.0.0.1 and shows what the page's content route gives."""
import json
from dataclasses import dataclass
from typing import NamedTuple

import pytest
import requests

from headless_chromium import NEEDS_BROWSER, HeadlessChromium, find_chromium
from serving_helpers import serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web

CHROMIUM = find_chromium()
pytestmark = NEEDS_BROWSER

# What the front end shows once its content request has been answered.
SHOWN = """(() => {
  const card = document.querySelector("#app > section.zindora-card");
  if (!card) return null;
  const app = document.getElementById("app");
  return {text: card.textContent, error: card.classList.contains("zindora-error"),
          page: app.dataset.page, prefix: app.dataset.prefix,
          background: getComputedStyle(document.body).backgroundColor};
})()"""
STYLED_BACKGROUND = "rgb(246, 247, 249)"  # body background of static/css/app.css


@dataclass
class Note(Card):
    text: str = ""
    name: str = "note"


class ReportPage(AsyncPage):
    async def get_content(self, day: str = "any", **data):
        # Query parameters of the page URL reach the page through the front end.
        return {"card": "Report", "data": {"day": day}}


HOME = {"card": "Note", "data": {"text": "welcome home", "name": "note"}}


class Site(NamedTuple):
    url: str  # server address + admin prefix
    prefix: str

    def content_route(self, page):
        # Page routes repeat the admin prefix without its leading "/".
        return self.url + "api/content/" + self.prefix[1:] + page


@pytest.fixture(scope="module")
def browser():
    chromium = HeadlessChromium(CHROMIUM)
    yield chromium
    chromium.close()


@pytest.fixture(scope="module", params=["/", "/admin/"], ids=["root", "admin prefix"])
def site(request):
    prefix = request.param
    web = Web({"": AsyncPage(Note(text="welcome home")), "start": "", "reports/daily": ReportPage(Note())},
              admin_subdomain=prefix)
    with serving_in_thread(web.get_app()) as base:
        yield Site(base + prefix, prefix)


def assets_loaded(load, site):
    for asset in ("static/css/app.css", "static/js/app.js"):
        assert load.statuses.get(site.url + asset) == 200, (asset, load.statuses)
    assert load.result["background"] == STYLED_BACKGROUND
    assert load.failed == [] and load.errors == []


@pytest.mark.parametrize("path, query, expected", [
    ("", "", HOME),
    ("start", "", HOME),
    ("reports/daily", "", {"card": "Report", "data": {"day": "any"}}),
    ("reports/daily", "?day=monday", {"card": "Report", "data": {"day": "monday"}}),
])
def test_page_url_shows_the_page_content(browser, site, path, query, expected):
    load = browser.load(site.url + path + query, SHOWN)
    shown = load.result
    assert not shown["error"], shown["text"]
    assert json.loads(shown["text"]) == expected
    content_url = site.content_route(path) + query
    assert requests.get(content_url, timeout=10).json() == expected
    assert load.statuses[site.url + path + query] == 200
    assert load.statuses[content_url] == 200
    assert [url for url, status in load.statuses.items() if status >= 400] == []
    assets_loaded(load, site)


def test_unknown_page_path_still_gets_the_front_end(browser, site):
    load = browser.load(site.url + "no/such/page", SHOWN)
    shown = load.result
    assert load.statuses[site.url + "no/such/page"] == 200
    assert (shown["prefix"], shown["page"]) == (site.prefix, "no/such/page")
    # No API route takes its content path either, so the front end's own page
    # answers that request too; the front end says so instead of failing to parse.
    assert load.statuses[site.content_route("no/such/page")] == 200
    assert shown["error"]
    assert shown["text"] == f"Could not load {site.prefix}api/content/{site.prefix[1:]}no/such/page: no page at this address"
    assets_loaded(load, site)
