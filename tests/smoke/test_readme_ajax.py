"""What the README says reaches an AJAX method, over real servers on 127.0.0.1:
plain methods take text and check nothing; a typed page answers 422."""
from dataclasses import dataclass
from pathlib import Path

import pytest
import requests

from serving_helpers import serve_program, serving_in_thread
from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()

# What the README says, as these tests check it.
CLAIMS = [
    "every value arrives as text",
    "a POST field sent twice arrives as a list of its texts (`who=Ada&who=Bob` gives\n  `\"Hello, ['Ada', 'Bob']!\"`)",
    "a GET parameter sent twice gives its last value",
    "a field the method has no parameter for makes the call fail",
    "a JSON body is not read: the method is called without arguments, so its defaults\n"
    "  apply (`{\"text\": \"Hello, world!\"}` on the first page)",
    "without it `self.io` is None and the call\n    fails, so the AJAX call answers 500",
    "A missing `who`, `times=9` or `times=x` get 422",
    "so does a JSON body here",
    "a field sent twice gives its last value and an unknown field is ignored",
    "`HTTPException(422, \"'who' must not be blank\")` answers 422",
]


def test_readme_says_what_these_tests_check():
    assert [c for c in CLAIMS if c not in README] == []


def served_route(example, key):
    """Serves examples/<example>; yields the URL of its AJAX route `key`."""
    server = serve_program([str(ROOT / "examples" / example)], "/api/content/")
    yield f"{server.base}/api/ajax_content/{key}"
    server.stop()


@pytest.fixture(scope="module")
def first_page():
    yield from served_route("first_page.py", "rename")


@pytest.mark.parametrize("request_args, status, body", [
    ({"data": [("who", "Ada"), ("who", "Bob")]}, 200, {"text": "Hello, ['Ada', 'Bob']!"}),
    ({"json": {"who": "Ada"}}, 200, {"text": "Hello, world!"}),
    ({"data": {"who": "Ada", "x": "1"}}, 500, None),
], ids=["repeated-field-is-a-list", "json-body-is-not-read", "unknown-field-fails"])
def test_plain_post_method_checks_nothing(first_page, request_args, status, body):
    answer = requests.post(first_page, timeout=10, **request_args)
    assert answer.status_code == status
    if body is not None:
        assert answer.json() == body


@dataclass
class Echo(Card):
    name: str = "echo"
    use_socketio_support: bool = True


class EchoPage(AsyncPage):
    def __init__(self):
        super().__init__(Echo(), ajax_get={"echo": self.echo}, ajax_post={"shout": self.shout})

    async def echo(self, **values):
        return {name: [type(v).__name__, v] for name, v in values.items()}

    async def shout(self):
        await self.fields.create_event("shout", {}).emit(self.io)
        return {}


@pytest.fixture(scope="module")
def echo_app():
    # get_app attaches no Socket.IO server: the pages' io stays None, as
    # without use_socketio_support on Web.
    with serving_in_thread(Web({"": EchoPage()}, disable_serving=True, serving_url="").get_app()) as base:
        yield base


def test_plain_get_method_takes_text_and_the_last_of_a_repeated_parameter(echo_app):
    answer = requests.get(echo_app + "/api/ajax_content/echo?n=1&n=2&flag=true", timeout=10)
    assert answer.json() == {"n": ["str", "2"], "flag": ["str", "true"]}


def test_emit_without_socketio_on_web_fails_the_call(echo_app):
    assert requests.post(echo_app + "/api/ajax_content/shout", timeout=10).status_code == 500


@pytest.fixture(scope="module")
def typed_page():
    yield from served_route("typed_page.py", "greet")


@pytest.mark.parametrize("request_args, status, answer", [
    ({"data": {"who": "Ada", "times": "2"}}, 200, {"text": "Hello, Ada! Hello, Ada!"}),
    ({"data": [("who", "Ada"), ("who", "Bob")]}, 200, {"text": "Hello, Bob!"}),
    ({"data": {"who": "Ada", "extra": "1"}}, 200, {"text": "Hello, Ada!"}),
    ({"data": {"times": "2"}}, 422, ("missing", "who")),
    ({"data": {"who": "Ada", "times": "9"}}, 422, ("less_than_equal", "times")),
    ({"data": {"who": "Ada", "times": "x"}}, 422, ("int_parsing", "times")),
    ({"data": {"who": "x" * 41}}, 422, ("string_too_long", "who")),
    ({"json": {"who": "Ada"}}, 422, ("missing", "who")),
    ({"data": {"who": "  "}}, 422, "'who' must not be blank"),
], ids=["good", "repeated-last-wins", "unknown-ignored", "missing", "out-of-range", "not-a-number", "too-long",
        "json-body", "http-exception"])
def test_typed_page_parses_and_checks(typed_page, request_args, status, answer):
    got = requests.post(typed_page, timeout=10, **request_args)
    assert got.status_code == status
    if status == 200:
        assert got.json() == answer
    elif isinstance(answer, tuple):
        kind, field = answer
        assert [(e["type"], e["loc"][-1]) for e in got.json()["detail"]] == [(kind, field)]
    else:
        assert got.json() == {"detail": answer}
