"""The "boxes" page of the demo: styled boxes, a box that is a link, a box
that shakes on request, and HTML cards whose markup the server replaces.

- POST /api/ajax_content/shake (optional form field "seconds", a finite
  number from 0 to 10, 1 when not given) shakes the motion box in every
  connected browser ("qexshake_motion");
- POST /api/ajax_content/news (form field "html", at most 4000 characters)
  replaces the news markup ("qexupdate_news"); the page keeps the latest
  markup only.

Anything else in those fields, or a field given twice, is answered with 422.
"""
from typing import Any, Dict

from fastapi import Form

from zindora.async_page import AsyncPage
from zindora.fields.common.glosset import HTMLEmbedCard, phtml, plink, ptext
from zindora.fields.containers.box import BoxCard
from zindora.fields.containers.pravine import MotionBoxCard
from zindora.sigrune import SocketIOEvent

from demo_cards import ShelfCard
from demo_inputs import OneValueEach

MAX_SHAKE_SECONDS = 10
# What every browser receives at once: well below what a Socket.IO client takes
# in one message, and small enough for the page's content.
MAX_NEWS_HTML = 4000


class BoxesPage(AsyncPage):
    is_typed = True  # the framework parses and bounds what the AJAX calls take

    def __init__(self) -> None:
        self.motion = MotionBoxCard(ptext("<p>I shake when asked to.</p>", name="shaky"), name="motion",
                                    sx={"padding": 16, "background": "#fff3e0", "borderRadius": 8},
                                    use_socketio_support=True)
        self.news = HTMLEmbedCard("news", "<p>No news yet.</p>", use_socketio_support=True)
        super().__init__(ShelfCard(name="boxes", cards=[
            ptext("<h2>Boxes</h2><p>Every card here sits in a box.</p>", sx={"padding": 16}, name="intro"),
            BoxCard(phtml("<p>A framed box.</p>", "framed"), name="frame",
                    sx={"border": "1px solid #999", "padding": 8}),
            plink(phtml("<p><b>Go to the counter</b></p>", "to_counter"), "/counter", sx={"cursor": "pointer"}),
            self.motion,
            BoxCard(self.news, name="news_box", sx={"padding": 8}),
        ]))
        self.ajax_post = {"shake": self.shake, "news": self.update_news}

    async def _send(self, event: SocketIOEvent) -> Dict[str, Any]:
        if self.io is not None:
            await event.emit(self.io)
        return {"channel": event.name, "data": event.data}

    async def shake(self, seconds: float = Form(1.0, ge=0, le=MAX_SHAKE_SECONDS, allow_inf_nan=False),
                    once: OneValueEach = None) -> Dict[str, Any]:
        return await self._send(self.motion.create_shake_event(seconds))

    async def update_news(self, html: str = Form("<p>Fresh news.</p>", max_length=MAX_NEWS_HTML),
                          once: OneValueEach = None) -> Dict[str, Any]:
        # The browsers swap the markup; the card keeps what new visitors see.
        self.news.html = html
        return await self._send(self.news.create_update_event(html))
