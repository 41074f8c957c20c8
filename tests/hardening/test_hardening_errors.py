"""Failures inside a native call come out as the caller's own exception, never
as a SystemError or as another error standing in for the first one."""
import logging
from dataclasses import dataclass

import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


class NoLength:
    def __len__(self):
        raise LookupError("no length")


class OddMro(type(Card)):
    @property
    def __mro__(cls):
        return NoLength()


class Odd(Card, metaclass=OddMro):
    pass


@dataclass
class Holder(Card):
    def children(self):
        return [self, Odd.__new__(Odd)]


@pytest.mark.parametrize("call", [
    lambda: Card.is_custom_card_type(Odd),
    lambda: Holder().get_child_type_mapping(),
    lambda: Holder().child_loc,
], ids=["is_custom_card_type", "get_child_type_mapping", "child_loc"])
def test_a_failing_mro_length_is_the_error(call):
    with pytest.raises(LookupError, match="no length"):
        call()


class FlakyKey(str):
    """A cookie option whose hash fails once, when armed."""

    armed = False

    def __hash__(self):
        if FlakyKey.armed:
            FlakyKey.armed = False
            raise LookupError("hash failed")
        return str.__hash__(self)


def test_a_cookie_option_whose_hash_fails_is_the_error():
    page = AsyncPage()
    endpoint = Web.make_send_content("p", page, ["theme"], cookie_options={FlakyKey("max_age"): 60})
    app = FastAPI()
    app.add_api_route("/p", endpoint, methods=["GET"])
    client = TestClient(app)
    FlakyKey.armed = True
    with pytest.raises(LookupError, match="hash failed"):
        client.get("/p", params={"theme": "dark"})
    assert client.get("/p", params={"theme": "dark"}).cookies["theme"] == "dark"


class NamedHandler:
    """A handler with a name and a repr that fails."""

    __name__ = "named_handler"

    def __repr__(self):
        raise LookupError("repr failed")

    async def __call__(self, **data):
        raise ValueError("page error")


@pytest.mark.parametrize("make, method, fmt", [
    (Web.make_send_ajax_get_content, "GET", "Ajax GET handler error: path=%s page=%s handler=%s"),
    (Web.make_send_ajax_post_content, "POST", "Ajax POST handler error: path=%s page=%s handler=%s"),
    (Web.make_send_ajax_get_content_typed, "GET", "Ajax GET handler error: path=%s page=%s handler=%s"),
], ids=["get", "post", "get_typed"])
def test_the_page_error_is_logged_and_propagates_with_a_failing_repr(caplog, make, method, fmt):
    logger = logging.getLogger("zindora.tests.hardening")
    page = AsyncPage()
    app = FastAPI()
    app.add_api_route("/a", make("a/b", page, NamedHandler(), error_logger=logger), methods=[method])
    with caplog.at_level(logging.ERROR, logger=logger.name):
        with pytest.raises(ValueError, match="page error"):
            TestClient(app).request(method, "/a")
    [record] = [r for r in caplog.records if r.name == logger.name]
    assert record.msg == fmt and record.args == ("a/b", "AsyncPage", "named_handler")
    assert record.exc_info[1].args == ("page error",)
