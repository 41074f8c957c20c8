"""zindora demo: three pages of cards served by Web.run on 127.0.0.1.

    python examples/demo.py [--port 8008]

- "/" (also "/start"): a welcome page;
- "/counter": a counter with an AJAX call that increments it and tells every
  connected browser over Socket.IO;
- "/guestbook": a form whose submission adds an entry, announces it over
  Socket.IO and redirects back to the guestbook.
"""
import argparse
import datetime
from dataclasses import dataclass, field
from typing import Any, Dict, List

from zindora.async_page import AsyncPage
from zindora.fields.card import Card, InputCard
from zindora.velmoor import Web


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


@dataclass
class StackCard(Card):
    """Cards shown one below the other."""

    cards: List[Card] = field(default_factory=list)
    name: str = "stack"
    use_socketio_support: bool = True

    def children(self) -> List[Card]:
        found: List[Card] = [self]
        for card in self.cards:
            found.extend(card.children())
        return found

    def generate(self) -> Dict[str, Any]:
        return {"card": "StackCard", "data": {"name": self.name},
                "content": [card.generate() for card in self.cards]}


# ---- pages ----------------------------------------------------------------------------------------


class HomePage(AsyncPage):
    def __init__(self):
        super().__init__(StackCard(name="home", use_socketio_support=False, cards=[
            TextCard(name="welcome", title="Welcome to the zindora demo",
                     text="Open /counter and /guestbook; every page's JSON content is at /api/content/<page>."),
        ]))
        self.ajax_get = {"hello": self.hello}

    async def hello(self, name: str = "stranger"):
        return {"greeting": f"Hello, {name}!"}


class CounterPage(AsyncPage):
    def __init__(self):
        self.counter = CounterCard()
        super().__init__(StackCard(name="counter_page", use_socketio_support=False, cards=[
            TextCard(name="about", title="Counter", text="POST /api/ajax_content/increment adds one."),
            self.counter,
        ]))
        self.ajax_post = {"increment": self.increment}

    async def increment(self, by: str = "1"):
        self.counter.value += int(by)
        # Every connected browser hears about it on "qexupdate_counter".
        await self.counter.create_event("update", {"value": self.counter.value}).emit(self.io)
        return {"value": self.counter.value}


class GuestbookPage(AsyncPage):
    def __init__(self):
        self.entries = StackCard(name="entries")
        super().__init__(StackCard(name="guestbook", use_socketio_support=False, cards=[
            TextCard(name="about", title="Guestbook", text="POST a form with author and message."),
            EntryInputCard(name="author", label="Your name"),
            EntryInputCard(name="message", label="Message"),
            self.entries,
        ]))

    async def process(self, /, author: str = "", message: str = "", **rest):
        author = self.fields.child_loc["author"].parse(author) or "anonymous"
        message = self.fields.child_loc["message"].parse(message)
        stamp = datetime.datetime.now().strftime("%H:%M:%S")
        self.entries.cards.append(TextCard(name=f"entry{len(self.entries.cards)}", title=author,
                                           text=f"{message} ({stamp})"))
        await self.entries.create_event("new", {"author": author, "message": message}).emit(self.io)
        return "/guestbook"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8008)
    port = parser.parse_args().port
    home = HomePage()
    web = Web({"": home, "start": "", "counter": CounterPage(), "guestbook": GuestbookPage()},
              name="ZindoraDemo", use_socketio_support=True)
    base = f"http://127.0.0.1:{port}"
    print(f"""
zindora demo on {base}/  (Ctrl+C stops it)
  pages:     {base}/   {base}/counter   {base}/guestbook
  content:   curl {base}/api/content/counter
  AJAX GET:  curl '{base}/api/ajax_content/hello?name=Ada'
  AJAX POST: curl -X POST -d by=2 {base}/api/ajax_content/increment
  form:      curl -i -X POST -d author=Ada -d message=hi {base}/api/process/guestbook
  Socket.IO: {base}/socket.io/ (events "qexupdate_counter" and "qexnew_entries")
""", flush=True)
    web.run(host="127.0.0.1", port=port, debug=False)


if __name__ == "__main__":
    main()
