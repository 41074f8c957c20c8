"""SIOLikeWrapper: Socket.IO-style emit over a Centrifugo HTTP-API client."""
import asyncio
import inspect

import pytest
from cent import PublishRequest

from zindora.hub.centrifuge_helpers import tallowin
from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper


class RecordingClient:
    """Stands in for cent's AsyncClient: records the requests it is given."""

    def __init__(self, result=None, error=None):
        self.requests = []
        self.result = result if result is not None else object()
        self.error = error

    async def publish(self, request):
        self.requests.append(request)
        if self.error is not None:
            raise self.error
        return self.result


def test_shape_of_the_class():
    assert SIOLikeWrapper.__bases__ == (object,)
    assert SIOLikeWrapper.__doc__ is None
    assert inspect.iscoroutinefunction(SIOLikeWrapper.emit)
    sig = inspect.signature(SIOLikeWrapper.emit)
    assert str(sig) == "(self, name: 'str', data: 'Any', to: 'str' = None)"
    assert str(inspect.signature(SIOLikeWrapper.__init__)) == "(self, cio: 'AsyncClient')"
    assert tallowin.PublishRequest is PublishRequest
    client = object()
    assert SIOLikeWrapper(cio=client).cio is client
    assert vars(SIOLikeWrapper(client)) == {"cio": client}


@pytest.mark.parametrize(
    "args, kwargs, channel",
    [
        (("ev", {"a": 1}), {}, "ev_None"),
        (("ev", {"a": 1}, None), {}, "ev_None"),
        (("ev", {"a": 1}, "u1"), {}, "ev_u1"),
        ((), {"name": "ev", "data": {"a": 1}, "to": "u1"}, "ev_u1"),
        (("ev",), {"data": {"a": 1}, "to": ""}, "ev_"),
        (("", {"a": 1}, "u1"), {}, "_u1"),
        (("év\udc80", {"a": 1}, "ü"), {}, "év\udc80_ü"),
    ],
)
async def test_channel_and_data(args, kwargs, channel):
    client = RecordingClient()
    wrapper = SIOLikeWrapper(client)
    result = await wrapper.emit(*args, **kwargs)
    assert result is client.result
    [request] = client.requests
    assert isinstance(request, PublishRequest)
    assert request.channel == channel
    assert request.data == {"a": 1}


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        (("ev", {}), {"to": 5}, "Argument 'to' has incorrect type (expected str, got int)"),
        ((None, {}), {}, "Argument 'name' has incorrect type (expected str, got NoneType)"),
        (("ev",), {}, None),
        (("ev", {}), {"channel": "x"}, None),
        (("ev", {}, "a", "b"), {}, None),
    ],
)
def test_bad_arguments_fail_on_the_call(args, kwargs, message):
    client = RecordingClient()
    with pytest.raises(TypeError) as info:
        SIOLikeWrapper(client).emit(*args, **kwargs)
    if message:
        assert str(info.value) == message
    assert client.requests == []


async def test_unawaited_emit_publishes_nothing():
    client = RecordingClient()
    coro = SIOLikeWrapper(client).emit("ev", {})
    coro.close()
    await asyncio.sleep(0)
    assert client.requests == []


async def test_publish_errors_pass_unchanged_and_the_wrapper_stays_usable():
    error = RuntimeError("down")
    client = RecordingClient(error=error)
    wrapper = SIOLikeWrapper(client)
    with pytest.raises(RuntimeError) as info:
        await wrapper.emit("ev", {})
    assert info.value is error
    client.error = None
    assert await wrapper.emit("ev", {}) is client.result


async def test_request_building_error_reaches_the_caller(monkeypatch):
    error = ValueError("bad request")

    def refuse(**fields):
        raise error

    monkeypatch.setattr(tallowin, "PublishRequest", refuse)
    client = RecordingClient()
    with pytest.raises(ValueError) as info:
        await SIOLikeWrapper(client).emit("ev", {})
    assert info.value is error
    assert client.requests == []


async def test_client_is_read_when_awaited():
    first, second = RecordingClient(), RecordingClient()
    wrapper = SIOLikeWrapper(first)
    coro = wrapper.emit("ev", {"n": 1})
    wrapper.cio = second
    await coro
    assert first.requests == [] and len(second.requests) == 1


async def test_concurrent_emits_share_the_client():
    client = RecordingClient()
    wrapper = SIOLikeWrapper(client)
    await asyncio.gather(*(wrapper.emit("ev", {"n": i}, to=str(i)) for i in range(20)))
    assert sorted(r.channel for r in client.requests) == sorted(f"ev_{i}" for i in range(20))
