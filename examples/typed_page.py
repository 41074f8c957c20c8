"""A typed page: FastAPI parses each AJAX parameter from its declaration and
answers 422 with a "detail" when the input does not fit.

    .venv/bin/python examples/typed_page.py
    curl -X POST -d who=Ada -d times=2 http://127.0.0.1:8008/api/ajax_content/greet
"""
import os
from dataclasses import dataclass

from fastapi import Form, HTTPException

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class GreetingCard(Card):
    text: str = "Hello!"
    name: str = "greeting"


class GreetPage(AsyncPage):
    is_typed = True  # FastAPI parses and checks the AJAX parameters

    def __init__(self):
        self.greeting = GreetingCard()
        super().__init__(self.greeting, ajax_post={"greet": self.greet})

    async def greet(self, who: str = Form(min_length=1, max_length=40), times: int = Form(1, ge=1, le=3)):
        if who.strip() == "":
            raise HTTPException(422, "'who' must not be blank")
        self.greeting.text = " ".join([f"Hello, {who}!"] * times)
        return {"text": self.greeting.text}


Web({"": GreetPage()}).run(host="127.0.0.1", port=int(os.environ.get("PORT", "8008")), debug=False)
