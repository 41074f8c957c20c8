"""Callers' code that runs in the middle of a native call (a __del__, an
items(), a route's matches()) and changes what the call was holding."""
import gc
import weakref

import pytest
from fastapi import FastAPI

from isolated import run_isolated
from zindora.async_page import AsyncPage
from zindora.fields.card import InputCard
from zindora.velmoor import Web


def result_of(coro):
    try:
        coro.send(None)
    except StopIteration as stop:
        return stop.value
    raise AssertionError("the coroutine did not finish")


def test_a_del_that_binds_calls_while_arguments_are_released():
    # The argument's __del__ runs while its call's storage is being recycled,
    # and recycles storage of its own meanwhile.
    out = run_isolated("""
        from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper
        w = SIOLikeWrapper(None)

        class Binds:
            def __del__(self):
                pending = [w.emit("a", None) for _ in range(100)]
                for coro in pending:
                    coro.close()

        pending = w.emit("n", Binds())
        del pending
        for _ in range(1000):
            w.emit("x", None).close()
        print("done")
    """)
    assert out.split() == ["done"]


class RunsAnotherParse:
    """Finishing another native coroutine when it is released."""

    def __del__(self):
        assert result_of(InputCard().aparse("inner result")) == "inner result"


def test_a_returned_value_belongs_to_its_coroutine():
    assert isinstance(result_of(InputCard().aparse(RunsAnotherParse())), RunsAnotherParse)
    assert result_of(InputCard().aparse("outer result")) == "outer result"


def test_a_returned_value_is_not_kept_after_the_return():
    class Value:
        pass

    value = Value()
    ref = weakref.ref(value)
    assert result_of(InputCard().aparse(value)) is value
    del value
    gc.collect()
    assert ref() is None


class PairsAs(dict):
    """A mapping whose items() yields something other than 2-tuples."""

    def __init__(self, shape, *args):
        super().__init__(*args)
        self.shape = shape

    def items(self):
        return [self.shape(k, v) for k, v in super().items()]


SHAPES = {
    "list": lambda k, v: [k, v],
    "generator": lambda k, v: (x for x in (k, v)),
    "one": lambda k, v: (k,),
    "three": lambda k, v: (k, v, None),
    "number": lambda k, v: 7,
}


class ActPage(AsyncPage):
    ajax_post = {"act": "act"}
    ajax_get = {"act": "act"}

    async def act(self, x: str = ""):
        return x


@pytest.mark.parametrize("shape, error, message", [
    ("list", None, None),
    ("generator", None, None),
    ("one", ValueError, "not enough values to unpack (expected 2, got 1)"),
    ("three", ValueError, "too many values to unpack (expected 2)"),
    ("number", TypeError, "cannot unpack non-iterable int object"),
])
@pytest.mark.parametrize("where", ["pages", "ajax_post", "ajax_get"])
def test_mappings_whose_items_are_any_pairs(where, shape, error, message):
    web = Web({"home": ActPage()}, disable_serving=True)
    reference = [r.path for r in web.add_endpoints(FastAPI()).routes]
    setattr(web, where, PairsAs(SHAPES[shape], getattr(web, where)))
    if error is None:
        assert [r.path for r in web.add_endpoints(FastAPI()).routes] == reference
        assert [r.path for r in web.get_app().routes][-len(reference):] == reference
    else:
        for build in (lambda: web.add_endpoints(FastAPI()), web.get_app):
            with pytest.raises(error) as caught:
                build()
            assert str(caught.value) == message


def test_a_route_that_empties_the_route_list_while_probed():
    out = run_isolated("""
        from fastapi import FastAPI
        from starlette.routing import Route
        from zindora.async_page import AsyncPage
        from zindora.velmoor import Web

        app = FastAPI()

        class Emptying(Route):
            def matches(self, scope):
                app.router.routes.clear()
                return super().matches(scope)

        async def nothing(request):
            return None

        app.router.routes.insert(0, Emptying("/x", nothing))
        server = Web({"home": AsyncPage()}, disable_serving=True).get_socketio(app)
        print(app.sio is server, len(app.router.routes))
    """)
    assert out.splitlines()[-1] == "True 1"
