"""The README's Socket.IO commands: the event watcher prints what a page sends;
the server logs every packet with its payload, and the README's snippet quiets it."""
import asyncio
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path

import aiohttp
import pytest
import requests
import socketio
from fastapi import FastAPI

from serving_helpers import bound_socket, end_process, serve_program, serving_in_thread, url_of

ROOT = Path(__file__).resolve().parents[2]
README = (ROOT / "README.md").read_text()
EXAMPLES = ROOT / "examples"
PACKET_LOG = 'Sending packet MESSAGE data 2["qexupdate_greeting",{"text":"Hello, Ada!"}]'


def serve(example):
    """Runs an example that serves the first page; returns (server, base URL)."""
    server = serve_program([str(EXAMPLES / example)], "/api/support/socketio")
    return server, server.base


class Lines:
    """The output lines of a process, read as they come."""

    def __init__(self, proc):
        self.lines = queue.Queue()
        threading.Thread(target=lambda: [self.lines.put(line.rstrip("\n")) for line in proc.stdout],
                         daemon=True).start()

    def until(self, check, timeout=30.0):
        seen, deadline = [], time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            seen.append(line)
            if check(line):
                return seen
        raise AssertionError(f"not printed within {timeout}s; printed: {seen}")


def test_watch_events_prints_what_the_page_sends_until_ctrl_c():
    server, base = serve("first_page.py")
    watcher = subprocess.Popen([sys.executable, str(EXAMPLES / "watch_events.py"), base], stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, env={**os.environ, "PYTHONUNBUFFERED": "1"})
    try:
        out = Lines(watcher)
        out.until(lambda line: line == "listening on " + base)
        requests.post(base + "/api/ajax_content/rename", data={"who": "Ada"}, timeout=10)
        out.until(lambda line: line == 'qexupdate_greeting {"text": "Hello, Ada!"}')
        watcher.send_signal(signal.SIGINT)
        # One line, no traceback: Ctrl+C is how a watch ends.
        assert watcher.wait(timeout=30) in (0, 130), watcher.stderr.read()
        assert watcher.stderr.read() == ""
        assert out.until(lambda line: True) == ["stopped listening on " + base]
    finally:
        end_process(watcher)
        server.stop()
    assert ".venv/bin/python examples/watch_events.py http://127.0.0.1:8008" in README


def watch(url, **env):
    return subprocess.run([sys.executable, str(EXAMPLES / "watch_events.py"), url], capture_output=True, text=True,
                          timeout=60, env={**os.environ, **env})


@pytest.fixture(params=["nothing listening", "no Socket.IO"])
def no_socketio_server(request):
    """(address, what the watcher says of it)"""
    if request.param == "nothing listening":
        with bound_socket() as sock:  # bound, not listening: a connection is refused
            yield url_of(sock), "nothing answers there"
    else:
        with serving_in_thread(FastAPI()) as base:
            yield base, "it answers, but not as a Socket.IO server"


def test_watch_events_without_a_server_says_so_in_one_line(no_socketio_server):
    url, what = no_socketio_server
    done = watch(url)
    assert done.returncode == 1 and done.stdout == ""
    assert done.stderr.splitlines() == [
        f"watch_events.py: cannot watch {url}: {what}. Start the demo (python examples/demo.py) or give the "
        f"address of an application that runs Socket.IO: python {EXAMPLES / 'watch_events.py'} http://HOST:PORT"]


def test_ctrl_c_while_watch_events_starts_prints_no_traceback(tmp_path):
    # Ctrl+C lands while it imports the Socket.IO client.
    (tmp_path / "socketio.py").write_text("raise KeyboardInterrupt\n")
    done = watch("http://127.0.0.1:8008", PYTHONPATH=str(tmp_path))
    assert (done.returncode, done.stdout, done.stderr) == (0, "stopped listening on http://127.0.0.1:8008\n", "")


async def one_event(base):
    client = socketio.AsyncClient()
    heard = asyncio.Event()
    client.on("qexupdate_greeting", lambda data: heard.set())
    await client.connect(base, transports=["websocket"], wait_timeout=10)
    try:
        async with aiohttp.ClientSession() as http:
            async with http.post(base + "/api/ajax_content/rename", data={"who": "Ada"}) as resp:
                assert resp.status == 200
        await asyncio.wait_for(heard.wait(), 10)
    finally:
        await client.disconnect()


@pytest.mark.parametrize("example, logged", [("first_page.py", True), ("quiet_logs.py", False)])
async def test_packet_log_and_how_to_quiet_it(example, logged):
    server, base = serve(example)
    try:
        await one_event(base)
    finally:
        _, err = server.stop()
    assert (PACKET_LOG in err) is logged, err
    assert ("Received packet" in err) is logged
    assert "Registered IO events:" in err  # the server's own start-up report still shows


def test_readme_shows_the_snippet_the_example_runs():
    snippet = ('for name in ("socketio.server", "engineio.server"):\n'
               "    logging.getLogger(name).setLevel(logging.WARNING)\n")
    assert "```python\n" + snippet + "```" in README
    assert snippet in (EXAMPLES / "quiet_logs.py").read_text()
