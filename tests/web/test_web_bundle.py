"""The shipped front-end bundle: "index.html" renders as a Jinja2 template
with `request` and points at assets that its sub-folders serve."""
import os
import re

import pytest
from fastapi import FastAPI, Request
from fastapi.responses import HTMLResponse
from fastapi.staticfiles import StaticFiles
from fastapi.templating import Jinja2Templates
from fastapi.testclient import TestClient

from zindora.velmoor import Web


def bundle_client(prefix):
    static_path = Web({}, disable_serving=True).static_path
    app = FastAPI()
    for folder in os.listdir(static_path):
        if os.path.isdir(os.path.join(static_path, folder)):
            app.mount(prefix + folder + "/", StaticFiles(directory=os.path.join(static_path, folder)))
    templates = Jinja2Templates(directory=static_path)

    @app.get(prefix + "{full_path:path}")
    async def front(request: Request):
        return HTMLResponse(templates.get_template("index.html").render(request=request))

    return TestClient(app)


@pytest.mark.parametrize("prefix, path, page", [
    ("/", "/", ""),
    ("/", "/reports/today", "reports/today"),
    ("/admin/", "/admin/", ""),
    ("/admin/", "/admin/settings", "settings"),
])
def test_index_renders_with_prefix_relative_assets(prefix, path, page):
    with bundle_client(prefix) as client:
        html = client.get(path).text
        assert f'data-prefix="{prefix}"' in html
        assert f'data-page="{page}"' in html
        assets = re.findall(r'(?:src|href)="([^"]+\.(?:js|css))"', html)
        assert sorted(assets) == [prefix + "static/css/app.css", prefix + "static/js/app.js"]
        for asset in assets:
            assert client.get(asset).status_code == 200


def test_app_script_fetches_the_page_content_route():
    static_path = Web({}, disable_serving=True).static_path
    with open(os.path.join(static_path, "static", "js", "app.js"), encoding="utf-8") as f:
        script = f.read()
    assert '"api/content/"' in script and "prefix.slice(1)" in script
