"""The "more" page of the zindora demo: a modal, an image drawn in memory with
Pillow, a floating action button and clipboard buttons.

- POST /api/ajax_content/open_details with key=photo|share (photo when not
  given) opens the modal on that card (Socket.IO "qexopenModal_details");
  POST /api/ajax_content/close_details (no fields) closes it;
- POST /api/ajax_content/redraw with hue=0..255 (a whole number, 24 when not
  given) draws a new image and sends it to every browser ("qexupdate_sunset");
  the page keeps the first one.

Another key, a hue out of range or not a whole number, or a field given twice
is answered with 422.
"""
from typing import Dict, Literal, Tuple

from fastapi import Form
from PIL import Image, ImageDraw

from zindora.async_page import AsyncPage
from zindora.fields.buttons.snapquill import ClipboardButtonCard
from zindora.fields.common.lumisk import ImageEmbedCard, pimage
from zindora.fields.common.veldrape import URLBasedModalCard
from zindora.fields.containers.fab import FABCard

from demo_cards import ShelfCard
from demo_inputs import OneValueEach

DetailsKey = Literal["photo", "share"]  # the modal's cards, by key


def sunset(hue: int = 24, size: Tuple[int, int] = (240, 120)) -> Image.Image:
    """A small landscape drawn in memory: sky gradient, sun, hills."""
    width, height = size
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(height):
        shade = y * 160 // height
        draw.line([(0, y), (width, y)], fill=(255 - shade // 3, (hue + 90 + shade) % 256, 120 + shade // 2))
    draw.ellipse([width // 2 - 22, height // 2 - 22, width // 2 + 22, height // 2 + 22], fill=(255, 200, 60))
    draw.polygon([(0, height), (width // 3, height * 2 // 3), (width * 2 // 3, height), (0, height)],
                 fill=(40, 90, 50))
    return image


class MorePage(AsyncPage):
    is_typed = True  # the framework parses and bounds what the AJAX calls take

    def __init__(self) -> None:
        src = ImageEmbedCard.pil2src(sunset())
        self.image = ImageEmbedCard("sunset", src=src, sx={"maxWidth": "320px"}, use_socketio_support=True)
        share = ClipboardButtonCard("shareLink", "Copy link to this page", value="/more",
                                    icon_position="end", sx={"maxWidth": "280px"})
        self.modal = URLBasedModalCard("details", target_key="modal", use_socketio_support=True, content_map={
            "photo": pimage(src, {"width": "100%"}, "sunsetLarge"),
            "share": share,
        })
        actions = FABCard([
            ClipboardButtonCard("copyHex", "Copy colour", value="#ffc83c"),
            ClipboardButtonCard("copySrc", "Copy image data URL", value=src),
        ], position="bottom-right", name="actions", sx_map={"button": {"backgroundColor": "#ffc83c"},
                                                             "content": {}, "container": {}})
        super().__init__(ShelfCard(name="more", cards=[self.image, share, self.modal, actions]))
        self.ajax_post = {"open_details": self.open_details, "close_details": self.close_details,
                          "redraw": self.redraw}

    async def open_details(self, key: DetailsKey = Form("photo"), once: OneValueEach = None) -> Dict[str, str]:
        await self.modal.create_open_modal_event(key).emit(self.io)
        return {"opened": key}

    async def close_details(self, once: OneValueEach = None) -> Dict[str, bool]:
        await self.modal.create_close_modal_event().emit(self.io)
        return {"closed": True}

    async def redraw(self, hue: int = Form(24, ge=0, le=255), once: OneValueEach = None) -> Dict[str, int]:
        src = ImageEmbedCard.pil2src(sunset(hue))
        await self.image.create_update_event(src).emit(self.io)
        return {"length": len(src)}
