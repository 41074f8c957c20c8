"""Serves one card through Card.debug for the debug-page tests.

Usage: python debug_app.py MODE
MODE is "default" (debug()), "off" (debug(False)) or "zero" (debug(use_socketio_support=0)).
Card.debug always asks for port 8008; the tests run this program through
serving_helpers.serve_program, which moves the server to a socket of its own so
that tests running side by side do not meet on one port. What debug asked for
is printed first.
"""
import json
import sys
from dataclasses import dataclass

import uvicorn

from zindora.fields.card import Card

mode = sys.argv[1]
serve = uvicorn.run


def run(app, **kwargs):
    print("SERVE " + json.dumps(kwargs), flush=True)
    serve(app, **{**kwargs, "log_level": "warning", "timeout_graceful_shutdown": 1})


uvicorn.run = run


@dataclass
class Note(Card):
    text: str = "hello"
    name: str = "note"


card = Note()
if mode == "default":
    card.debug()
elif mode == "off":
    card.debug(False)
else:
    card.debug(use_socketio_support=0)
