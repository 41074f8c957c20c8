"""The demo under a mixed load of valid and invalid input, run by hand:

    python bench/demo_load.py [--seconds 300] [--connections 8]

Starts examples/demo.py on a free port of 127.0.0.1 (its log goes to a
temporary file) with a Socket.IO client listening, then sends in turn, on
keep-alive connections, valid requests to every endpoint of the demo and the
inputs that must be refused: text, NaN, infinity or an uploaded file where a
number is expected, out-of-range numbers, too long text, a field given twice,
unknown fields, and 10 MB of digits or HTML. Prints the statuses, every
unexpected status, connections the server dropped, errors, the size of each
page's content, and whether the server reported an exception or the Socket.IO
client lost its connection. Exit status 1 when anything went wrong.
"""
import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from loadgen import mixed_load  # noqa: E402

DEMO = Path(__file__).resolve().parents[1] / "examples" / "demo.py"
AJAX = "/api/ajax_content/"
FORM = "application/x-www-form-urlencoded"
PAGES = ["", "counter", "guestbook", "tables", "boxes", "more"]


def post(path, status, *pairs):
    return ("POST", path, urlencode(pairs).encode(), FORM, status)


def get(path, status, *pairs):
    return ("GET", path + "?" + urlencode(pairs), b"", None, status)


def upload(path, status, field):
    boundary = "demo-load-boundary"
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"{field}\"; filename=\"n.txt\"\r\n"
            f"Content-Type: text/plain\r\n\r\n12\r\n--{boundary}--\r\n").encode()
    return ("POST", path, body, f"multipart/form-data; boundary={boundary}", status)


def the_mix():
    big_number, big_html = "9" * 10_000_000, "<p>" + "x" * 10_000_000
    return [
        get(AJAX + "hello", 200, ("name", "Ada")),
        get(AJAX + "hello", 422, ("name", "x" * 81)),
        get(AJAX + "hello", 422, ("name", "a"), ("name", "b")),
        post(AJAX + "increment", 200, ("by", "2")),
        post(AJAX + "increment", 200, ("by", "-2"), ("foo", "1")),
        post(AJAX + "increment", 422, ("by", "abc")),
        post(AJAX + "increment", 422, ("by", "1001")),
        post(AJAX + "increment", 422, ("by", "1"), ("by", "2")),
        upload(AJAX + "increment", 422, "by"),
        post(AJAX + "increment", 400, ("by", big_number)),
        post("/api/process/guestbook", 303, ("author", "Ada"), ("message", "hi")),
        post("/api/process/guestbook", 422, ("author", "Ada"), ("message", " ")),
        post("/api/process/guestbook", 422, ("author", "Ada"), ("message", "x" * 1001)),
        post("/api/process/guestbook", 422, ("author", "Ada"), ("author", "Bob"), ("message", "hi")),
        upload("/api/process/guestbook", 422, "message"),
        post(AJAX + "toast", 200, ("message", "hi")),
        post(AJAX + "toast", 422, ("message", "x" * 201)),
        post(AJAX + "shake", 200, ("seconds", "2.5")),
        *[post(AJAX + "shake", 422, ("seconds", text)) for text in ("nan", "inf", "-inf", "1e400", "11", "abc")],
        post(AJAX + "shake", 400, ("seconds", big_number)),
        post(AJAX + "news", 200, ("html", "<p>" + "n" * 3997)),
        post(AJAX + "news", 422, ("html", "<p>" + "n" * 3998)),
        post(AJAX + "news", 400, ("html", big_html)),
        upload(AJAX + "news", 422, "html"),
        post(AJAX + "open_details", 200, ("key", "share")),
        post(AJAX + "open_details", 422, ("key", "zzz")),
        post(AJAX + "close_details", 200, ("foo", "1")),
        post(AJAX + "redraw", 200, ("hue", "128")),
        post(AJAX + "redraw", 422, ("hue", "256")),
    ]


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port: int, proc: subprocess.Popen) -> None:
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("the demo exited early")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the demo did not start")


def content_sizes(port: int):
    sizes = {}
    for page in PAGES:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/content/{page}", timeout=30) as resp:
            sizes["/" + page] = len(resp.read())
    return sizes


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=300)
    parser.add_argument("--connections", type=int, default=8)
    args = parser.parse_args()

    import socketio  # the test extra installs it

    port = free_port()
    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "demo.log"
        with open(log, "w") as out:
            proc = subprocess.Popen([sys.executable, str(DEMO), "--port", str(port)], stdout=out, stderr=out)
        listener = socketio.Client(reconnection=False)
        heard = {"news": 0}
        listener.on("qexupdate_news", lambda data: heard.__setitem__("news", heard["news"] + 1))
        try:
            wait_for(port, proc)
            listener.connect(f"http://127.0.0.1:{port}", transports=["websocket"], wait_timeout=10)
            result = mixed_load(port, the_mix(), args.seconds, args.connections)
            time.sleep(0.5)
            still_listening = listener.connected
            sizes = content_sizes(port)
        finally:
            if listener.connected:
                listener.disconnect()
            proc.terminate()
            proc.wait(timeout=30)
        server_exceptions = log.read_text().count("Exception in ASGI application")

    print(f"requests: {result.sent} in {args.seconds:g} s on {args.connections} connections")
    print("statuses: " + json.dumps(dict(sorted(result.statuses.items()))))
    for (method, path, wanted, got), count in sorted(result.unexpected.items()):
        print(f"unexpected: {method} {path} wanted {wanted}, got {got} ({count} times)")
    print(f"connections dropped by the server: {result.reconnects}")
    for error, count in sorted(result.errors.items()):
        print(f"failed: {error} ({count} times)")
    print("content sizes: " + json.dumps(sizes))
    print(f"exceptions the server reported: {server_exceptions}")
    print(f"Socket.IO client still connected: {still_listening} (news updates heard: {heard['news']})")
    bad = (result.unexpected or result.reconnects or result.errors or server_exceptions or not still_listening
           or 500 in result.statuses)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
