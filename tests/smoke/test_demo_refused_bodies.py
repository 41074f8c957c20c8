"""A body the demo refuses for its size is answered so that every client reads
the answer: the 413 and its JSON detail reach clients that send their whole
body before they read (http.client, requests) as well as those that read while
they send (httpx, curl), for bodies of up to 64 MiB, framed by Content-Length or
chunked. The demo reads the rest of such a body and throws it away before it
closes the connection; a body declared larger than that, or one that keeps
coming past it or for too long, is cut off, and what was read of a refused body
is let go of before the rest is thrown away."""
import asyncio
import gc
import http.client
import json
import os
import shutil
import socket
import subprocess
import tempfile
import tracemalloc

import httpx
import pytest
import requests

from serving_helpers import demo_server, load_example

MiB = 1024 * 1024
TOO_LARGE = f"the body must be at most {4 * MiB} bytes"
INCREMENT = "/api/ajax_content/increment"
FORM = "application/x-www-form-urlencoded"


@pytest.fixture(scope="module")
def demo():
    with demo_server() as server:
        yield server.base


def counter(base):
    return requests.get(base + "/api/content/counter", timeout=10).json()


def form_of(size):
    """A form to the counter's increment of `size` bytes."""
    return b"by=1&pad=" + b"9" * (size - 9)


def pieces(body, size=64 * 1024):
    for at in range(0, len(body), size):
        yield body[at:at + size]


# Each client posts `body` to `url` and gives back (status, detail); `chunked`
# sends it in pieces of unknown total length, so the client frames it chunked.

def by_http_client(url, body, chunked):
    host, port = url.removeprefix("http://").split("/")[0].split(":")
    conn = http.client.HTTPConnection(host, int(port), timeout=60)
    try:
        if chunked:
            conn.request("POST", INCREMENT, body=pieces(body), headers={"Content-Type": FORM}, encode_chunked=True)
        else:
            conn.request("POST", INCREMENT, body=body, headers={"Content-Type": FORM})
        answer = conn.getresponse()
        return answer.status, json.loads(answer.read())["detail"]
    finally:
        conn.close()


def by_requests(url, body, chunked):
    answer = requests.post(url, data=pieces(body) if chunked else body, headers={"Content-Type": FORM}, timeout=60)
    return answer.status_code, answer.json()["detail"]


def by_httpx(url, body, chunked):
    answer = httpx.post(url, content=pieces(body) if chunked else body, headers={"Content-Type": FORM}, timeout=60)
    return answer.status_code, answer.json()["detail"]


def outside_program_env():
    """The environment for a program that is not ours: without the sanitizer
    runtime a sanitizer run preloads into every process (curl hangs under it)."""
    return {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def by_curl(url, body, chunked):
    if shutil.which("curl") is None:
        pytest.skip("curl is not installed")
    framing = ["-H", "Transfer-Encoding: chunked"] if chunked else []
    with tempfile.NamedTemporaryFile() as sent:
        sent.write(body)
        sent.flush()
        done = subprocess.run(["curl", "-sS", "-o", "-", "-w", "\n%{http_code}", *framing,
                               "-H", f"Content-Type: {FORM}", "--data-binary", f"@{sent.name}", url],
                              capture_output=True, timeout=60, env=outside_program_env())
    assert done.returncode == 0, done.stderr
    detail, status = done.stdout.decode().rsplit("\n", 1)
    return int(status), json.loads(detail)["detail"]


CLIENTS = {"http.client": by_http_client, "requests": by_requests, "httpx": by_httpx, "curl": by_curl}


@pytest.mark.parametrize("size", [6 * MiB, 64 * MiB], ids=["6 MiB", "64 MiB"])
@pytest.mark.parametrize("framing", ["content-length", "chunked"])
@pytest.mark.parametrize("client", list(CLIENTS))
def test_every_client_reads_the_refusal_of_a_body_over_the_bound(demo, client, framing, size):
    before = counter(demo)
    assert CLIENTS[client](demo + INCREMENT, form_of(size), framing == "chunked") == (413, TOO_LARGE)
    assert counter(demo) == before


def head(length):
    return (f"POST {INCREMENT} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: {FORM}\r\n"
            f"Content-Length: {length}\r\n\r\n").encode()


def read_answer(sock):
    answer = http.client.HTTPResponse(sock, method="POST")
    answer.begin()
    return answer.status, json.loads(answer.read())["detail"], answer.getheader("connection")


def test_a_refused_body_is_read_to_its_end_then_the_connection_closes(demo):
    """The answer comes at once, before the body; the body is still taken, all
    of it, and only then is the connection closed, cleanly."""
    length = 64 * MiB
    with socket.create_connection(("127.0.0.1", int(demo.rsplit(":", 1)[1])), timeout=30) as sock:
        sock.sendall(head(length))
        assert read_answer(sock) == (413, TOO_LARGE, "close")
        sock.sendall(form_of(length))  # the server reads it: a closed end would reset the connection here
        assert sock.recv(1) == b""  # then it closes: an end of stream, no reset


def test_a_body_declared_over_64_mib_is_cut_off_at_once(demo):
    with socket.create_connection(("127.0.0.1", int(demo.rsplit(":", 1)[1])), timeout=30) as sock:
        sock.sendall(head(64 * MiB + 1))
        assert read_answer(sock) == (413, TOO_LARGE, "close")
        assert sock.recv(1) == b""  # closed without waiting for the body


# ---- how much and how long a refused body is read, in process -------------------------------------------


@pytest.fixture
def demo_web():
    return load_example("demo_web")


async def refuse_chunked(demo_web, receive, content_type=FORM):
    """Runs a chunked POST through the demo's body check with `receive`;
    returns what it sent."""
    sent = []

    async def send(message):
        sent.append(message)

    async def endpoint(scope, receive, send):
        raise AssertionError("the endpoint ran")

    scope = {"type": "http", "method": "POST", "path": INCREMENT, "root_path": "",
             "headers": [(b"content-type", content_type.encode()), (b"transfer-encoding", b"chunked")]}
    await asyncio.wait_for(demo_web.BoundedFormBodies(endpoint)(scope, receive, send), 30)
    return sent


def answered_and_ended(sent):
    assert sent[0]["status"] == 413 and (b"connection", b"close") in sent[0]["headers"]
    assert json.loads(sent[1]["body"]) == {"detail": TOO_LARGE}
    assert sent[-1] == {"type": "http.response.body", "body": b"", "more_body": False}


async def test_a_chunked_body_is_read_no_further_than_64_mib(demo_web):
    taken = []

    async def receive():  # a body that never ends, a MiB at a time
        taken.append(MiB)
        return {"type": "http.request", "body": b"9" * MiB, "more_body": True}

    answered_and_ended(await refuse_chunked(demo_web, receive))
    assert sum(taken) == demo_web.MAX_DISCARDED_BODY_BYTES + MiB  # the first MiB past it, then no more


async def test_a_body_that_stops_coming_is_cut_off_when_the_time_is_up(demo_web, monkeypatch):
    monkeypatch.setattr(demo_web, "DISCARD_SECONDS", 0.2)
    messages = [{"type": "http.request", "body": b"9" * (5 * MiB), "more_body": True}]

    async def receive():  # past the bound, then nothing more
        if messages:
            return messages.pop()
        await asyncio.Event().wait()

    answered_and_ended(await refuse_chunked(demo_web, receive))


# A urlencoded form, and a multipart one whose scanner holds back what it reads
# until a "-" (the pieces below have none).
@pytest.mark.parametrize("content_type", [FORM, "multipart/form-data; boundary=held0back"])
async def test_what_was_read_of_a_refused_body_is_let_go_before_the_rest_is_thrown_away(demo_web, content_type):
    piece = 64 * 1024
    past_the_bound = 4 * MiB // piece + 1  # pieces until the body is refused
    received = 0
    held = []  # bytes held (as tracemalloc counts them) at each piece read after the refusal

    async def receive():
        nonlocal received
        received += 1
        if received > past_the_bound:  # the refusal is answered: the rest is being thrown away
            held.append(tracemalloc.get_traced_memory()[0] - start)
        # A new piece each time, of zero bytes (no "-"); the last one ends the body.
        return {"type": "http.request", "body": bytes(piece), "more_body": received < past_the_bound + 8}

    # With the garbage collector off, what a reference cycle holds stays counted.
    gc.collect()
    gc.disable()
    tracemalloc.start()
    try:
        start = tracemalloc.get_traced_memory()[0]
        answered_and_ended(await refuse_chunked(demo_web, receive, content_type))
    finally:
        tracemalloc.stop()
        gc.enable()
    assert len(held) == 8
    # Before, the 4 MiB read before the refusal stayed held all the while.
    assert max(held) < MiB // 2, held
