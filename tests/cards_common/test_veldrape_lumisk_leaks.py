"""Leak check of the modal and image cards: over many calls, the reference
counts of the arguments and the traced memory stay where they were."""
from dataclasses import dataclass
from typing import Optional

import pytest
from PIL import Image

from zindora.fields.card import Card
from zindora.fields.common.lumisk import ImageEmbedCard, pimage
from zindora.fields.common.veldrape import URLBasedModalCard

from leak_check import assert_steady, raising, repeat

CALLS = 2000


@dataclass
class Leaf(Card):
    name: Optional[str] = "leaf"


leaf = Leaf()
inner = URLBasedModalCard("inner", "k", {"x": leaf})
modal = URLBasedModalCard("m", "t", {"a": leaf, "in": inner}, use_socketio_support=True)
quiet = URLBasedModalCard("q", "t")
broken = URLBasedModalCard("b", "t", {"x": object()})
key = "settings"
sx = {"w": 1}
src = "a.png"
image_card = ImageEmbedCard("img", src, sx, use_centrifuge_support=True)
image = Image.new("RGB", (8, 8), (10, 20, 30))
rgba = Image.new("RGBA", (2, 2))

OPERATIONS = {
    "modal-generate": lambda: modal.generate(),
    "modal-children": lambda: modal.children(),
    "modal-children-error": lambda: raising(broken.children),
    "open-event": lambda: modal.create_open_modal_event(key),
    "open-event-type-error": lambda: raising(modal.create_open_modal_event, sx),
    "close-event": lambda: modal.create_close_modal_event(),
    "close-event-refused": lambda: raising(quiet.create_close_modal_event),
    "image-generate": lambda: image_card.generate(),
    "update-event": lambda: image_card.create_update_event(src),
    "supported-events": lambda: image_card.get_supported_events(),
    "pil2src": lambda: ImageEmbedCard.pil2src(image),
    "pil2src-error": lambda: raising(ImageEmbedCard.pil2src, rgba),
    "pimage": lambda: pimage(src, sx, key),
}

WATCHED = [leaf, inner, modal, key, sx, src, image_card, image, rgba, ImageEmbedCard, URLBasedModalCard]


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_operation_does_not_leak(name):
    assert_steady(repeat(OPERATIONS[name]), WATCHED, calls=CALLS)
