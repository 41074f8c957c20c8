"""The plain endpoints that read the submitted form themselves close its
uploaded files once the page is done with them: after an answer, after the
page's failure and after a failure before the page is called."""
import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.velmoor import Web

SMALL = b"hello"
# Past the size the framework keeps in memory: the upload is a file on disk.
LARGE = b"x" * (2 * 1024 * 1024)


class UploadPage(AsyncPage):
    def __init__(self, fail):
        super().__init__()
        self.fail = fail
        self.read = []

    async def handler(self, **data):
        # The page still reads its upload in full.
        self.read.append(await data["doc"].read())
        if self.fail:
            raise ValueError("page failed")
        return {"name": data["doc"].filename}

    async def process(self, **data):
        await self.handler(**data)
        return "/done"


def recording_web(refuse):
    class RecordingWeb(Web):
        """Keeps every upload it nests; refuses to nest when asked to."""

        uploads = []

        @classmethod
        def aggregate(cls, data, aggregation_rule=None):
            cls.uploads.append(data["doc"])
            return 0 if refuse else Web.aggregate.__func__(cls, data, aggregation_rule)

    return RecordingWeb


ENDPOINTS = {
    "ajax post": lambda cls, page: cls.make_send_ajax_post_content("k", page, page.handler),
    "form": lambda cls, page: cls.make_process_page_form("p", page),
}


@pytest.mark.parametrize("content", [SMALL, LARGE], ids=["in memory", "on disk"])
@pytest.mark.parametrize("outcome", ["answer", "page failure", "refused nesting"])
@pytest.mark.parametrize("endpoint", list(ENDPOINTS))
def test_uploads_are_closed_once_the_page_is_done(endpoint, outcome, content):
    cls = recording_web(refuse=outcome == "refused nesting")
    page = UploadPage(fail=outcome == "page failure")
    app = FastAPI()
    app.add_api_route("/x", ENDPOINTS[endpoint](cls, page), methods=["POST"])
    with TestClient(app, raise_server_exceptions=False, follow_redirects=False) as client:
        response = client.post("/x", data={"note": "n"}, files={"doc": ("a.txt", content, "text/plain")})
    assert response.status_code == {"answer": 200 if endpoint == "ajax post" else 303}.get(outcome, 500)
    assert page.read == ([] if outcome == "refused nesting" else [content])
    [upload] = cls.uploads
    assert upload.file.closed
