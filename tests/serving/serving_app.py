"""A small application served by ``Web.run`` for the serving tests.

Usage: python serving_app.py MODE [CENTRIFUGO_API_URL]
MODE is "socketio", "socketio-cors" (CORS on for http://allowed.test) or "centrifuge".
The tests run it through serving_helpers.serve_program, which gives it its socket.
"""
import sys
from dataclasses import dataclass

from zindora.async_page import AsyncPage
from zindora.fields.card import Card
from zindora.velmoor import Web


@dataclass
class Note(Card):
    text: str = ""
    name: str = "note"


class HomePage(AsyncPage):
    def __init__(self):
        super().__init__(Note(text="home"), ajax_post={"shout": self.shout})

    async def shout(self, msg=None, to=None):
        # Page code sends through whatever transport the application runs.
        if to is None:
            await self.io.emit("qexshout_note", {"msg": msg})
        else:
            await self.io.emit("qexshout_note", {"msg": msg}, to=to)
        return {"sent": msg}


def main():
    mode = sys.argv[1]
    settings = {}
    if mode.startswith("socketio"):
        settings["use_socketio_support"] = True
    if mode == "socketio-cors":
        settings.update(enable_cors=True, cors_origins=["http://allowed.test"])
    if mode == "centrifuge":
        settings.update(
            use_centrifuge_support=True,
            centrifuge_url=sys.argv[2],
            centrifuge_api_key="api-key-1",
            centrifuge_hmac_secret="hmac-secret-for-the-serving-tests-0001",
            cookie_keys=["uid"],
        )
    web = Web({"home": HomePage(), "start": "home"}, **settings)
    web.run(host="127.0.0.1", debug=False, log_level="warning", timeout_graceful_shutdown=1)


if __name__ == "__main__":
    main()
