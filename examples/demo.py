"""zindora demo: pages of cards served by Web.run on 127.0.0.1.

    python examples/demo.py [--port 8008] [--packet-log]

--port 0 takes a free port; the banner names the port the server listens on.
The Socket.IO server's packet log (every packet, payload included, at INFO)
is quiet unless --packet-log is given; its warnings and errors still show.

- "/" (also "/start"): a welcome page; GET /api/ajax_content/hello?name=...
  greets (name: at most 80 characters, "stranger" when not given);
- "/counter": a counter with an AJAX call that increments it and tells every
  connected client over Socket.IO (POST /api/ajax_content/increment, form
  field "by": a whole number from -1000 to 1000, 1 when not given or empty);
- "/guestbook": a form whose submission adds an entry, announces it over
  Socket.IO and redirects back to the guestbook (POST /api/process/guestbook,
  fields "author": at most 80 characters, "anonymous" when empty or not given,
  and "message": at most 1000 characters, not empty or only white space; both
  are trimmed; the latest 20 entries are kept);
- "/tables": a table filled from a data frame and a toast sent over Socket.IO;
- "/boxes": boxes, a link box, a motion box that shakes, HTML;
- "/more": a modal, an image drawn with Pillow, a floating action button and
  clipboard buttons.

Every AJAX call and the form answer with status 422 and a "detail" saying what
is wrong, before anything changes or is sent: a value out of its range or of the
wrong kind (text where a number is expected, NaN or infinity), text that is too
long, or any field given twice. A field a call does not take, given once, is
ignored. The demo takes no files: a form with a file part, under any name, is
refused with 422 before any call runs. A form field over 1 MiB is refused by the
form parser with status 400; a POST body over 4 MiB (MAX_BODY_BYTES in
demo_web.py) with 413, by its Content-Length or, sent chunked, as soon as it
passes the bound (the rest of it is then read and thrown away, up to 64 MiB and
for 30 seconds, so that a client that sends all before it reads gets the 413);
and a POST body that is not a form (JSON, plain text) with status 415. A body
of no bytes is no body, however it is framed: the call takes its defaults. The
guestbook's refusals, raised by its page code, are logged in one line, without
a traceback.
"""
import argparse
import datetime
import errno
import logging
import socket
import sys
import threading
import time
from dataclasses import dataclass
from typing import Any, Dict

from fastapi import Form, HTTPException, Query

from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from demo_cards import ShelfCard
from demo_inputs import OneValueEach
from demo_web import DemoWeb
from pages_more import MorePage
from pages_boxes import BoxesPage
from pages_tables import TablesPage


# ---- cards ----------------------------------------------------------------------------------------


@dataclass
class TextCard(Card):
    """A titled paragraph."""

    title: str = ""
    text: str = ""
    name: str = "text"


@dataclass
class CounterCard(Card):
    """A number that page code changes and announces in real time."""

    value: int = 0
    name: str = "counter"
    use_socketio_support: bool = True


@dataclass
class EntryInputCard(InputCard):
    """A guestbook form field; the text is trimmed on the way in."""

    label: str = ""
    name: str = "message"

    def parse(self, data: Any) -> Any:
        return str(data).strip()


# ---- pages ----------------------------------------------------------------------------------------


MAX_NAME = 80  # characters of the name hello greets


class HomePage(AsyncPage):
    is_typed = True  # the framework parses and bounds what the AJAX calls take

    def __init__(self) -> None:
        super().__init__(ShelfCard(name="home", cards=[
            TextCard(name="welcome", title="Welcome to the zindora demo",
                     text="Open /counter and /guestbook; every page's JSON content is at /api/content/<page>."),
        ]))
        self.ajax_get = {"hello": self.hello}

    async def hello(self, name: str = Query("stranger", max_length=MAX_NAME), once: OneValueEach = None) -> Dict[str, str]:
        return {"greeting": f"Hello, {name}!"}


MAX_STEP = 1000  # the most one increment adds or takes away


class CounterPage(AsyncPage):
    is_typed = True  # the framework parses and bounds what the AJAX call takes

    def __init__(self) -> None:
        self.counter = CounterCard()
        super().__init__(ShelfCard(name="counter_page", cards=[
            TextCard(name="about", title="Counter", text="POST /api/ajax_content/increment adds one."),
            self.counter,
        ]))
        self.ajax_post = {"increment": self.increment}

    async def increment(self, by: int = Form(1, ge=-MAX_STEP, le=MAX_STEP), once: OneValueEach = None) -> Dict[str, int]:
        self.counter.value += by
        # Every connected browser hears about it on "qexupdate_counter".
        await self.counter.create_event("update", {"value": self.counter.value}).emit(self.io)
        return {"value": self.counter.value}


# What the guestbook takes: one value per field, text of bounded length; and
# what it keeps: the latest entries only, so its page stays small.
MAX_AUTHOR = 80
MAX_MESSAGE = 1000
MAX_ENTRIES = 20


def one_bounded_text(field_name: str, value: Any, limit: int) -> str:
    """The single text value of a form field, or a 422 that says what is wrong."""
    if isinstance(value, list):
        raise HTTPException(422, f"'{field_name}' must be given once")
    if not isinstance(value, str):
        raise HTTPException(422, f"'{field_name}' must be text")
    if len(value) > limit:
        raise HTTPException(422, f"'{field_name}' is longer than {limit} characters")
    return value


class GuestbookPage(AsyncPage):
    # A plain page: a field given twice reaches process as a list, which it
    # refuses, as the typed pages do; other fields end in `rest`, unused.
    def __init__(self) -> None:
        self.entries = ShelfCard(name="entries", use_socketio_support=True)
        self.written = 0
        super().__init__(ShelfCard(name="guestbook", cards=[
            TextCard(name="about", title="Guestbook", text="POST a form with author and message."),
            EntryInputCard(name="author", label="Your name"),
            EntryInputCard(name="message", label="Message"),
            self.entries,
        ]))

    async def process(self, /, author: str = "", message: str = "", **rest: Any) -> str:
        author = one_bounded_text("author", author, MAX_AUTHOR)
        message = one_bounded_text("message", message, MAX_MESSAGE)
        for name, value in rest.items():
            if isinstance(value, list):
                raise HTTPException(422, f"'{name}' must be given once")
        author = self.fields.child_loc["author"].parse(author) or "anonymous"
        message = self.fields.child_loc["message"].parse(message)
        if not message:
            raise HTTPException(422, "'message' must not be empty")
        stamp = datetime.datetime.now().strftime("%H:%M:%S")
        self.entries.cards.append(TextCard(name=f"entry{self.written}", title=author, text=f"{message} ({stamp})"))
        self.written += 1
        del self.entries.cards[:-MAX_ENTRIES]
        await self.entries.create_event("new", {"author": author, "message": message}).emit(self.io)
        return "/guestbook"


# How long a stopping demo waits for the requests in flight before it cuts
# them off; the demo's own calls answer in milliseconds.
SHUTDOWN_SECONDS = 3


def bind_port(host: str, port: int) -> socket.socket | None:
    """The server's socket, bound here and handed to uvicorn (None when the port
    is taken): with --port 0 the port the system picks stays the demo's, and the
    banner can name it."""
    sock = socket.socket()
    # As uvicorn binds: a port left in TIME_WAIT by a stopped demo is free.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # uvicorn takes a socket handed to it by its descriptor for a Unix socket,
    # so the event loop does not turn off Nagle's algorithm on the connections
    # it accepts, as it does for TCP. Turned off here, every accepted
    # connection inherits it; else each answer on a kept-alive connection
    # waits for the client's delayed acknowledgement (some 40 ms).
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    try:
        sock.bind((host, port))
    except OSError as exc:
        sock.close()
        if exc.errno == errno.EADDRINUSE:
            return None
        raise
    return sock


def quiet_packet_log() -> None:
    # Set before the server is built: it sets a level only on loggers without one.
    for name in ("socketio.server", "engineio.server"):
        logging.getLogger(name).setLevel(logging.WARNING)


def hand_over_when_listening(sock: socket.socket, banner: str) -> None:
    """Once the server accepts connections on its copy of `sock`, closes the
    demo's own and prints the banner. uvicorn listens on a duplicate of the
    descriptor it is given and, as it stops, closes only that: were `sock`
    still open, the port would go on taking connections that nobody answers
    until the process ends, and no new server could bind it."""
    host, port = sock.getsockname()

    def wait_and_hand_over() -> None:
        while True:
            try:
                with socket.create_connection((host, port), timeout=1):
                    break
            except OSError:
                time.sleep(0.05)
        # Listening means the server has made its copy: it owns the port now.
        sock.close()
        print(banner, flush=True)

    threading.Thread(target=wait_and_hand_over, daemon=True).start()


def banner_for(base: str) -> str:
    return f"""
zindora demo on {base}/  (Ctrl+C stops it)
  pages:     {base}/   {base}/counter   {base}/guestbook
  more:      {base}/more  (curl -X POST -d key=share {base}/api/ajax_content/open_details)
  content:   curl {base}/api/content/counter
  AJAX GET:  curl '{base}/api/ajax_content/hello?name=Ada'
  AJAX POST: curl -X POST -d by=2 {base}/api/ajax_content/increment
  form:      curl -i -X POST -d author=Ada -d message=hi {base}/api/process/guestbook
  boxes:     {base}/boxes   (shake: curl -X POST -d seconds=2 {base}/api/ajax_content/shake)
  tables:    {base}/tables   (toast: curl -X POST -d message=hi {base}/api/ajax_content/toast)
  Socket.IO: connect a Socket.IO client (not a browser tab) to {base} (path /socket.io),
             e.g. python-socketio's AsyncClient; events "qexupdate_counter" and "qexnew_entries"
"""


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8008, help="0 takes a free port")
    parser.add_argument("--packet-log", action="store_true",
                        help="log every Socket.IO packet, payload included (off: it grows by megabytes a minute)")
    args = parser.parse_args()
    host = "127.0.0.1"
    sock = bind_port(host, args.port)
    if sock is None:
        print(f"zindora demo: port {args.port} on {host} is already in use; pick another with --port N",
              file=sys.stderr)
        sys.exit(1)
    port = sock.getsockname()[1]
    home = HomePage()
    pages = {
        "": home,
        "start": "",
        "counter": CounterPage(),
        "guestbook": GuestbookPage(),
        "more": MorePage(),
        "boxes": BoxesPage(),
        "tables": TablesPage(),
    }
    if not args.packet_log:
        quiet_packet_log()
    web = DemoWeb(pages, name="ZindoraDemo", use_socketio_support=True)
    hand_over_when_listening(sock, banner_for(f"http://{host}:{port}"))
    # uvicorn listens on a copy of it. On SIGTERM or Ctrl+C it stops
    # listening, then waits for the requests in flight, cancelling those still
    # running after SHUTDOWN_SECONDS: a long-poll or a slow body would
    # otherwise hold the process for as long as its client likes.
    web.run(host=host, port=port, debug=False, fd=sock.fileno(), timeout_graceful_shutdown=SHUTDOWN_SECONDS)


if __name__ == "__main__":
    main()
