"""Helpers of the server tests: server processes and in-process uvicorn servers
on 127.0.0.1, each on a port it holds from the moment the system picks it."""
import contextlib
import importlib.util
import os
import re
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
DEMO_BANNER = r"zindora demo on (http://127\.0\.0\.1:\d+)/ "
SERVE_ON_SOCKET = Path(__file__).with_name("serve_on_socket.py")


def end_process(proc: subprocess.Popen) -> None:
    """Terminate a child process, killing it when it does not stop in time."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def bound_socket() -> socket.socket:
    """A socket bound to a port of 127.0.0.1 the system picked, for a server to
    listen on. The port stays the server's from the pick on: a port read from a
    socket that is then closed may be bound by any other program before the
    server binds it again."""
    sock = socket.socket()
    try:
        sock.bind(("127.0.0.1", 0))
    except BaseException:
        sock.close()
        raise
    return sock


def url_of(sock: socket.socket) -> str:
    return f"http://127.0.0.1:{sock.getsockname()[1]}"


def wait_until_serving(url: str, proc: subprocess.Popen, output=None, timeout: float = 30.0) -> None:
    """Waits until ``url`` answers; ``output()`` gives what the server printed,
    for the message when it exits first (else its pipes are read). The server
    must already hold the port, so that nothing else can answer."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            out, err = output() if output else proc.communicate()
            raise RuntimeError(f"server exited with {proc.returncode}:\n{out}\n{err}")
        try:
            requests.get(url, timeout=1)
            return
        except (requests.ConnectionError, requests.Timeout):
            time.sleep(0.1)
    raise RuntimeError(f"server did not answer at {url}")


class ServerProcess:
    """A Python program serving on 127.0.0.1, stopped when the test is done.
    What it prints goes to files: a pipe nobody reads fills up after a few
    hundred access-log lines and stalls the server. With ``probe_url`` it is
    started once that URL answers."""

    def __init__(self, args, probe_url=None, cwd=None, pass_fds=()):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(
            [sys.executable, *args],
            stdout=self._out,
            stderr=self._err,
            cwd=cwd,
            pass_fds=pass_fds,
            env={**os.environ, "PYTHONUNBUFFERED": "1"},
        )
        try:
            if probe_url is not None:
                wait_until_serving(probe_url, self.proc, self.output)
        except BaseException:
            self.stop()
            raise

    def output(self):
        """What the program has printed so far: (stdout, stderr). Read at an
        offset, leaving the file position the program writes at alone."""
        return tuple(os.pread(f.fileno(), os.fstat(f.fileno()).st_size, 0).decode(errors="replace")
                     for f in (self._out, self._err))

    def wait_for_output(self, pattern: str, stream: str = "stdout", timeout: float = 60.0) -> re.Match:
        """Waits until what the program printed to ``stream`` ("stdout" or
        "stderr") matches ``pattern``."""
        deadline = time.monotonic() + timeout
        while True:
            out, err = self.output()
            found = re.search(pattern, out if stream == "stdout" else err)
            if found:
                return found
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited with {self.proc.returncode}:\n{out}\n{err}")
            if time.monotonic() > deadline:
                raise RuntimeError(f"server did not print {pattern!r}:\n{out}\n{err}")
            time.sleep(0.1)

    def stop(self):
        end_process(self.proc)
        out, err = self.output()
        self._out.close()
        self._err.close()
        return out, err


def serve_program(args, probe_path: str, cwd=None) -> ServerProcess:
    """Runs the Python program ``args`` (its path, then its arguments) with its
    uvicorn serving on a socket bound here and handed down to it; returns the
    started server, whose ``base`` is its URL."""
    with bound_socket() as sock:
        base = url_of(sock)
        server = ServerProcess([str(SERVE_ON_SOCKET), str(sock.fileno()), *args], base + probe_path, cwd=cwd,
                               pass_fds=[sock.fileno()])
    server.base = base
    return server


@contextlib.contextmanager
def serving_in_thread(app, timeout: float = 30.0, **options):
    """Serves ``app`` with uvicorn on a port of 127.0.0.1 of its own in a
    background thread; ``options`` go to uvicorn.Config. Yields the base URL and
    stops the server on exit."""
    with bound_socket() as sock:
        config = uvicorn.Config(app, **{"host": "127.0.0.1", "port": 0, "log_level": "warning",
                                        "timeout_graceful_shutdown": 1, **options})
        server = uvicorn.Server(config)
        thread = threading.Thread(target=server.run, kwargs={"sockets": [sock]}, daemon=True)
        thread.start()
        try:
            deadline = time.monotonic() + timeout
            while not server.started:
                if not thread.is_alive() or time.monotonic() > deadline:
                    raise RuntimeError(f"uvicorn did not start on {url_of(sock)}")
                time.sleep(0.05)
            yield url_of(sock)
        finally:
            server.should_exit = True
            thread.join(10)


@contextlib.contextmanager
def demo_server(*options, runner=None):
    """Runs examples/demo.py with ``--port 0`` and its command-line ``options``:
    the demo binds a port the system picks and its banner, printed once it
    listens, names it. With ``runner`` (a program that runs the program it is
    given, as with_port_thief.py), the demo runs through it. Yields the
    server, whose ``base`` is its URL and whose ``out``/``err`` hold what it
    printed once the block is left."""
    server = ServerProcess([*([str(runner)] if runner else []), str(DEMO), "--port", "0", *options])
    try:
        server.base = server.wait_for_output(DEMO_BANNER)[1]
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
