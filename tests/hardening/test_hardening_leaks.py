"""Leak check of the paths made sound here: throw() handed down to what a
coroutine awaits, returns through a fresh StopIteration, items() unpacked
from callers' mappings, and frames and closures that keep what they hold in
GC-visible places."""
import pytest
from fastapi import Response

from leak_check import assert_steady, raising, repeat
from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web

CALLS = 3000


class Once:
    """Awaitable that suspends once, and answers a throw by returning."""

    def __init__(self, value):
        self.value = value
        self.waited = False

    def __await__(self):
        return self

    def __iter__(self):
        return self

    def __next__(self):
        return self.send(None)

    def send(self, _):
        if not self.waited:
            self.waited = True
            return None
        raise StopIteration(self.value)

    def throw(self, *args):
        raise StopIteration(self.value)


class Waits(InputCard):
    def aparse(self, data):
        return Once(data)


class Holder(Card):
    def children(self):
        return [self, self.child]


def finish(coro, first=None):
    try:
        coro.send(first)
        while True:
            coro.send(None)
    except StopIteration as stop:
        return stop.value


value = object()
holder = Holder()
holder.child = Waits()
holder.child.name = "w"
data = {"w": value}
pairs = {"a": value}


class Client:
    def publish(self, request):
        return Once(value)


wrapper = SIOLikeWrapper(Client())
page = AsyncPage()
content = Web.make_send_content("p", page, ["theme"], cookie_options={"max_age": 60})


class Request:
    cookies = {"theme": "dark"}
    query_params = {}


request = Request()


def thrown_down():
    coro = holder.aparse_all(data)
    coro.send(None)
    try:
        coro.throw(KeyError(value))
    except StopIteration:
        pass


def thrown_into_finished():
    coro = InputCard().aparse(value)
    finish(coro)
    raising(coro.throw, StopIteration(value))


OPERATIONS = {
    "throw-delegated": thrown_down,
    "throw-finished": thrown_into_finished,
    "throw-invalid-delegated": lambda: raising(_invalid_throw),
    "return": lambda: finish(InputCard().aparse(value)),
    "items": lambda: Web.aggregate(nested, aggregation_rule="by_underscore"),
    "items-odd": lambda: raising(Web.aggregate, {Web.QEXBREAK: value, 1: value}, "by_underscore"),
    "emit": lambda: finish(wrapper.emit("n", value)),
    "content-endpoint": lambda: finish(content(request, Response())),
}


nested = {f"a{Web.QEXBREAK}b": value, "a": value}


def _invalid_throw():
    coro = holder.aparse_all(data)
    coro.send(None)
    coro.throw(3)


WATCHED = [value, holder, data, pairs, wrapper, page, content, request, nested]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)
