"""Centrifugo sign-in: the default subject function and the token route."""
import hashlib
import inspect
import json

import jwt
import pytest
from fastapi import FastAPI
from fastapi.testclient import TestClient

import zindora.velmoor as velmoor
from zindora.velmoor import Web

SECRET = "test-signing-key-of-sufficient-length-32b"


def sha(text):
    return hashlib.sha256(text.encode("utf-8")).hexdigest()


def make_client(**settings):
    web = Web({}, disable_serving=True, centrifuge_hmac_secret=SECRET, **settings)
    app = FastAPI()
    app.get("/api/centrifuge/gen_token")(velmoor._make_centrifuge_token_handler(web))
    return web, TestClient(app)


def token_claims(client, cookies=None):
    client.cookies.clear()
    for name, value in (cookies or {}).items():
        client.cookies.set(name, value)
    response = client.get("/api/centrifuge/gen_token")
    assert response.status_code == 200
    body = response.json()
    assert list(body) == ["token"]
    assert jwt.get_unverified_header(body["token"])["alg"] == "HS256"
    return jwt.decode(body["token"], SECRET, algorithms=["HS256"])


def test_default_subject_function_is_made_per_construction():
    a = Web({}, disable_serving=True).centrifuge_sub_fn
    b = Web({}, disable_serving=True).centrifuge_sub_fn
    assert a is not b
    assert a.__name__ == "centrifuge_sub_fn_impl"
    assert a.__qualname__ == "Web.__init__.<locals>.centrifuge_sub_fn_impl"
    assert str(inspect.signature(a)) == "(cookies: 'dict') -> 'str'"


@pytest.mark.parametrize("cookies", [
    {},
    {"b": "2", "a": "1"},
    {"user": "Zoë ✓"},
])
def test_default_subject_is_sha256_of_sorted_json(cookies):
    sub_fn = Web({}, disable_serving=True).centrifuge_sub_fn
    assert sub_fn(cookies) == sha(json.dumps(cookies, sort_keys=True))
    assert sub_fn({}) == sha("{}")


def test_default_subject_rejects_a_non_dict():
    sub_fn = Web({}, disable_serving=True).centrifuge_sub_fn
    with pytest.raises(TypeError, match=r"^Argument 'cookies' has incorrect type \(expected dict, got list\)$"):
        sub_fn([("a", "1")])


def test_handler_signature_is_the_request_only():
    web = Web({}, disable_serving=True)
    handler = velmoor._make_centrifuge_token_handler(web)
    assert handler.__name__ == "get_centrifuge_token"
    assert inspect.iscoroutinefunction(handler)
    assert list(inspect.signature(handler).parameters) == ["request"]


def test_token_claims_and_lifetime():
    _, client = make_client()
    claims = token_claims(client)
    assert list(claims) == ["sub", "exp", "iat"]
    assert claims["sub"] == sha("{}")
    assert claims["exp"] - claims["iat"] in (3600, 3599)


def test_subject_depends_only_on_configured_cookies():
    _, client = make_client(cookie_keys=["session", "user"])
    base = token_claims(client, {"session": "s1", "user": "u1"})["sub"]
    assert base == sha(json.dumps({"session": "s1", "user": "u1"}, sort_keys=True))
    assert token_claims(client, {"user": "u1", "session": "s1", "theme": "dark"})["sub"] == base
    assert token_claims(client, {"session": "s1"})["sub"] != base
    assert token_claims(client)["sub"] == sha("{}")


def test_custom_subject_function_gets_the_selection():
    seen = []

    def sub_fn(cookies):
        seen.append(cookies)
        return "fixed-subject"

    _, client = make_client(cookie_keys=["user"], centrifuge_sub_fn=sub_fn)
    assert token_claims(client, {"user": "u1", "other": "x"})["sub"] == "fixed-subject"
    assert seen == [{"user": "u1"}]


def test_settings_are_read_on_every_request():
    web, client = make_client()
    web.centrifuge_sub_fn = lambda cookies: "changed"
    assert token_claims(client)["sub"] == "changed"


def test_missing_secret_is_the_requests_failure():
    web = Web({}, disable_serving=True)
    app = FastAPI()
    app.get("/api/centrifuge/gen_token")(velmoor._make_centrifuge_token_handler(web))
    with TestClient(app, raise_server_exceptions=False) as client:
        assert client.get("/api/centrifuge/gen_token").status_code == 500
