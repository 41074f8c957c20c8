"""Entry points that take mappings, sequences and callbacks from callers,
given hostile ones: keys whose comparison or hash fails, mappings whose
items() yields odd shapes or changes the mapping, callbacks that raise or
answer nonsense. Any outcome but a crash, a SystemError or an error of our
own making is fine: the caller gets an ordinary exception or a result."""
import asyncio
from dataclasses import dataclass, field
from typing import Any, List

from hypothesis import given, strategies as st
from fastapi import Response
from starlette.datastructures import ImmutableMultiDict

from card_walks import KINDS, WALKS, Leaf
from fuzzing import fuzz_settings
from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.fields.containers.table import TableCard, process_cell
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
from zindora.velmoor import Web, form2dict


class Fails(Exception):
    """What the hostile objects raise."""


class BadEq(str):
    def __eq__(self, other):
        raise Fails("eq")

    __hash__ = str.__hash__


class BadLen:
    def __len__(self):
        raise Fails("len")

    def __iter__(self):
        raise Fails("iter")


class OddItems(dict):
    """A dict whose items() answers an odd shape, or changes the dict."""

    def __init__(self, shape, *args):
        super().__init__(*args)
        self.shape = shape

    def items(self):
        pairs = list(super().items())
        if self.shape == "clears":
            self.clear()
            return pairs
        if self.shape == "raises":
            raise Fails("items")
        return [{"short": (k,), "long": (k, v, v), "list": [k, v], "scalar": 1}[self.shape] for k, v in pairs]


def raising_callback(*args, **kwargs):
    raise Fails("callback")


async def raising_coroutine(*args, **kwargs):
    raise Fails("coroutine")


atoms = st.one_of(
    st.none(), st.booleans(), st.integers(), st.floats(), st.text(max_size=4), st.binary(max_size=2),
    st.builds(BadEq, st.text(max_size=2)), st.builds(BadLen),
    st.sampled_from([raising_callback, raising_coroutine, object(), Fails("value")]),
)
# Keys are drawn as plain data and made hostile when the dict is built, so
# Hypothesis itself never compares them.
keys = st.one_of(st.text(max_size=4), st.integers(-2, 2), st.none(), st.tuples(st.just("eq fails"), st.text(max_size=2)))


def as_dict(pairs, into=None):
    d = {} if into is None else into
    for k, v in pairs:
        if isinstance(k, tuple):
            k = BadEq(k[1])
        try:
            dict.__setitem__(d, k, v)
        except Fails:
            pass
    return d


values = st.recursive(
    atoms,
    lambda inner: st.one_of(
        st.lists(inner, max_size=3),
        st.lists(st.tuples(keys, inner), max_size=3).map(as_dict),
        st.tuples(st.sampled_from(["clears", "raises", "short", "long", "list", "scalar"]),
                  st.lists(st.tuples(keys, inner), max_size=3)).map(lambda t: as_dict(t[1], OddItems(t[0]))),
        st.tuples(inner, inner),
    ),
    max_leaves=6,
)


@dataclass
class Field(InputCard):
    name: str = "f"


@dataclass
class Form(Card):
    name: str = "form"
    use_socketio_support: bool = True
    cards: List[Any] = field(default_factory=lambda: [Field()])

    def children(self):
        return [self, *self.cards]


def drive(coro):
    try:
        while True:
            coro.send(None)
    except StopIteration as stop:
        return stop.value


def run_async(coro):
    return asyncio.run(coro) if asyncio.iscoroutine(coro) else drive(coro)


class Client:
    def __init__(self, answer):
        self.answer = answer

    def publish(self, request):
        return self.answer


ENTRY_POINTS = {
    "fill": lambda v, w: Form().fill(v, inplace=bool(w), generate=False),
    "parse_all": lambda v, w: Form().parse_all(v),
    "aparse_all": lambda v, w: drive(Form().aparse_all(v)),
    "set_output": lambda v, w: Form().set_output(v),
    "replaced": lambda v, w: Form().replaced(**v) if isinstance(v, dict) else None,
    "redirect_url": lambda v, w: Card.redirect_url(w if isinstance(w, str) else "/x", **{str(k): x for k, x in (v.items() if isinstance(v, dict) else [])}),
    "create_event": lambda v, w: Form().create_event(str(w), v),
    "child_lookup": lambda v, w: Form(cards=v if isinstance(v, list) else [v]).get_child_mapping(),
    "is_custom_card_type": lambda v, w: Card.is_custom_card_type(v),
    "aggregate": lambda v, w: Web.aggregate(v, aggregation_rule="by_underscore"),
    "form2dict": lambda v, w: form2dict(ImmutableMultiDict(list(v.items()) if isinstance(v, dict) else v)),
    "perform_redirects": lambda v, w: Web._perform_redirects(v),
    "web": lambda v, w: Web(v, disable_serving=True, cookie_keys=w if isinstance(w, list) else None),
    "add_endpoints": lambda v, w: add_endpoints_of(v),
    "cookies": lambda v, w: serve_content(v, w),
    "emit": lambda v, w: run_async(SIOLikeWrapper(Client(w)).emit("n", v, to=None)),
    "table_cells": lambda v, w: TableCard("t", headers=[[v]], rows=[[v, w]]).generate(),
    "process_cell": lambda v, w: process_cell(v),
}


class Request:
    query_params = {}


def serve_content(options, cookies):
    """The content endpoint writing back the request's cookies with `options`."""
    request = Request()
    request.cookies = cookies if isinstance(cookies, dict) else {"a": "1"}
    keys = [k for k in request.cookies if isinstance(k, str)]
    endpoint = Web.make_send_content("p", AsyncPage(), keys, cookie_options=options if isinstance(options, dict) else None)
    return drive(endpoint(request, Response()))


def add_endpoints_of(pages):
    from fastapi import FastAPI

    web = Web({"home": AsyncPage()}, disable_serving=True)
    web.pages = pages
    return web.add_endpoints(FastAPI())


@fuzz_settings(default_examples=60)
@given(entry=st.sampled_from(sorted(ENTRY_POINTS)), value=values, other=values)
def test_entry_points_take_hostile_input(entry, value, other):
    try:
        ENTRY_POINTS[entry](value, other)
    except SystemError:
        raise
    except Exception:
        pass


@fuzz_settings(default_examples=60)
@given(path=st.lists(st.sampled_from(sorted(KINDS)), min_size=1, max_size=5), end=st.integers(-2, 5),
       walk=st.sampled_from(sorted(WALKS)), odd=values)
def test_card_trees_that_may_hold_themselves(path, end, walk, odd):
    """Containers of mixed kinds, each holding the next; the last one holds
    a card of the chain (a cycle), a leaf, or an odd value. Every walk ends
    with a result or an ordinary exception (RecursionError for a cycle)."""
    cards = [KINDS[kind][0]() for kind in path]
    for kind, outer, inner in zip(path, cards, cards[1:]):
        KINDS[kind][1](outer, inner)
    last = cards[end] if 0 <= end < len(cards) else odd if end == -2 else Leaf()
    KINDS[path[-1]][1](cards[-1], last)
    try:
        WALKS[walk](cards[0])
    except SystemError:
        raise
    except Exception:
        pass
