import os
from dataclasses import dataclass

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class GreetingCard(Card):
    """A line of text; its name also names its real-time channel."""
    text: str = "Hello!"
    name: str = "greeting"
    use_socketio_support: bool = True


class HelloPage(AsyncPage):
    def __init__(self):
        self.greeting = GreetingCard()
        super().__init__(self.greeting, ajax_post={"rename": self.rename})

    async def rename(self, who: str = "world"):
        self.greeting.text = f"Hello, {who}!"
        event = self.greeting.create_event("update", {"text": self.greeting.text})
        await event.emit(self.io)  # every connected client hears "qexupdate_greeting"
        return {"text": self.greeting.text}


Web({"": HelloPage()}, use_socketio_support=True).run(
    host="127.0.0.1", port=int(os.environ.get("PORT", "8008")), debug=False)
