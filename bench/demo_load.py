"""The demo under a mixed load of valid and invalid input, run by hand:

    python bench/demo_load.py [--seconds 300] [--connections 8]

Starts examples/demo.py on 127.0.0.1 with --port 0 (its log goes to a
temporary file) with a Socket.IO client listening, then sends in turn, on
keep-alive connections, valid requests to every endpoint of the demo and the
inputs that must be refused: text, NaN, infinity or an uploaded file where a
number is expected, out-of-range numbers, too long text, a field given twice,
unknown fields, and 2 MB of digits or HTML (over the demo's 1 MiB a field,
under its 4 MiB a body, so the form parser refuses it on a kept connection).
Prints the statuses, every unexpected status, connections the server dropped,
errors, the size of each page's content, and whether the server reported an
exception or the Socket.IO client lost its connection. Exit status 1 when
anything went wrong.
"""
import argparse
import json
import os
import sys
import tempfile
import time
import urllib.request
from pathlib import Path
from urllib.parse import urlencode

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo_process import start_demo  # noqa: E402
from loadgen import mixed_load  # noqa: E402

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
    big_number, big_html = "9" * 2_000_000, "<p>" + "x" * 2_000_000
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

    # python-socketio's client over WebSocket needs websocket-client, which
    # `pip install .` does not bring: its client extra (or the test extra) does.
    import socketio
    try:
        import websocket  # noqa: F401
    except ImportError:
        sys.exit("bench/demo_load.py needs python-socketio's client: "
                 ".venv/bin/pip install 'python-socketio[client]'")

    with tempfile.TemporaryDirectory() as folder:
        log = Path(folder) / "demo.log"
        with open(log, "w") as out:
            proc, port = start_demo(out)
        listener = socketio.Client(reconnection=False)
        heard = {"news": 0}
        listener.on("qexupdate_news", lambda data: heard.__setitem__("news", heard["news"] + 1))
        try:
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
