"""Helpers of the server tests: free ports, server processes and in-process
uvicorn servers on 127.0.0.1."""
import contextlib
import importlib.util
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import requests
import uvicorn


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
DEMO = EXAMPLES / "demo.py"


def end_process(proc: subprocess.Popen) -> None:
    """Terminate a child process, killing it when it does not stop in time."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def pick_free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until_serving(url: str, proc: subprocess.Popen, output=None, timeout: float = 30.0) -> None:
    """Waits until ``url`` answers; ``output()`` gives what the server printed,
    for the message when it exits first (else its pipes are read)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            out, err = output() if output else proc.communicate()
            raise RuntimeError(f"server exited with {proc.returncode}:\n{out}\n{err}")
        try:
            requests.get(url, timeout=1)
            return
        except requests.ConnectionError:
            time.sleep(0.1)
    raise RuntimeError(f"server did not answer at {url}")


class ServerProcess:
    """A Python program serving on 127.0.0.1, stopped when the test is done.
    What it prints goes to files: a pipe nobody reads fills up after a few
    hundred access-log lines and stalls the server."""

    def __init__(self, args, probe_url, cwd=None):
        self._out = tempfile.TemporaryFile("w+")
        self._err = tempfile.TemporaryFile("w+")
        self.proc = subprocess.Popen(
            [sys.executable, *args],
            stdout=self._out,
            stderr=self._err,
            text=True,
            cwd=cwd,
            env={**os.environ, "PYTHONUNBUFFERED": "1"},
        )
        try:
            wait_until_serving(probe_url, self.proc, self.output)
        except BaseException:
            self.stop()
            raise

    def output(self):
        """What the program has printed so far: (stdout, stderr)."""
        texts = []
        for f in (self._out, self._err):
            f.flush()
            f.seek(0)
            texts.append(f.read())
        return tuple(texts)

    def stop(self):
        end_process(self.proc)
        out, err = self.output()
        self._out.close()
        self._err.close()
        return out, err


@contextlib.contextmanager
def serving_in_thread(app, timeout: float = 30.0):
    """Serves ``app`` with uvicorn on a free port of 127.0.0.1 in a background
    thread; yields the base URL and stops the server on exit."""
    port = pick_free_port()
    server = uvicorn.Server(uvicorn.Config(app, host="127.0.0.1", port=port, log_level="warning",
                                           timeout_graceful_shutdown=1))
    thread = threading.Thread(target=server.run, daemon=True)
    thread.start()
    try:
        deadline = time.monotonic() + timeout
        while not server.started:
            if not thread.is_alive() or time.monotonic() > deadline:
                raise RuntimeError(f"uvicorn did not start on port {port}")
            time.sleep(0.05)
        yield f"http://127.0.0.1:{port}"
    finally:
        server.should_exit = True
        thread.join(10)


@contextlib.contextmanager
def demo_server(*options):
    """Runs examples/demo.py on a free port of 127.0.0.1, with its command-line
    ``options``; yields the server, whose ``base`` is its URL and whose
    ``out``/``err`` hold what it printed once the block is left."""
    port = pick_free_port()
    base = f"http://127.0.0.1:{port}"
    server = ServerProcess([str(DEMO), "--port", str(port), *options], base + "/api/support/socketio")
    server.base = base
    try:
        yield server
    finally:
        server.out, server.err = server.stop()


def load_example(name: str):
    """Imports examples/<name>.py as a fresh module; the examples folder joins
    sys.path so its sibling modules import as when run as a script."""
    if str(EXAMPLES) not in sys.path:
        sys.path.append(str(EXAMPLES))
    spec = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module
