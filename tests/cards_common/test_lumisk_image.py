"""ImageEmbedCard: the record and its document, the "update" event, pimage,
and pil2src encoding real Pillow images as JPEG data URLs."""
import base64
import inspect
import io
import subprocess
import sys
import typing
from dataclasses import MISSING, dataclass, fields, is_dataclass

import pytest
from PIL import Image

import zindora.fields.common.lumisk as lumisk
from zindora.fields.card import Card
from zindora.fields.common.lumisk import ImageEmbedCard, pimage

PREFIX = "data:image/jpeg;charset=utf-8;base64, "


def test_record_fields_in_order():
    assert is_dataclass(ImageEmbedCard) and issubclass(ImageEmbedCard, Card)
    declared = [(f.name, f.type, f.default, f.default_factory) for f in fields(ImageEmbedCard)]
    assert declared == [
        ("name", "str", MISSING, MISSING),
        ("src", "Optional[str]", None, MISSING),
        ("sx", "dict", MISSING, dict),
        ("use_socketio_support", "bool", False, MISSING),
        ("use_centrifuge_support", "bool", False, MISSING),
        ("use_mitt_support", "bool", False, MISSING),
        ("centrifuge_channel", "Optional[str]", None, MISSING),
    ]
    assert typing.get_type_hints(ImageEmbedCard)["src"] == typing.Optional[str]
    assert ImageEmbedCard.__doc__.startswith("ImageEmbedCard(name: 'str', src: 'Optional[str]' = None")
    assert lumisk.base64 is base64 and lumisk.io is io


def test_members_and_signatures():
    own = [n for n, v in vars(ImageEmbedCard).items()
           if not n.startswith("_") and (callable(v) or isinstance(v, classmethod))]
    assert own == ["generate", "create_update_event", "get_supported_events", "pil2src"]
    assert isinstance(vars(ImageEmbedCard)["pil2src"], classmethod)
    assert {n: str(inspect.signature(getattr(ImageEmbedCard, n))) for n in own} == {
        "generate": "(self) -> 'dict'",
        "create_update_event": "(self, src)",
        "get_supported_events": "(self) -> 'list'",
        "pil2src": "(im) -> 'str'",
    }
    assert str(inspect.signature(pimage)) == "(src, sx=None, name='')"
    card = ImageEmbedCard("i", use_socketio_support=True)
    for call in (lambda: card.generate(1), lambda: card.get_supported_events(1), lambda: card.create_update_event(),
                 lambda: card.create_update_event(1, 2), lambda: ImageEmbedCard.pil2src(),
                 lambda: ImageEmbedCard.pil2src(1, 2)):
        with pytest.raises(TypeError):
            call()


def test_document_of_a_card_built_from_its_name():
    assert ImageEmbedCard("photo").generate() == {"card": "ImageEmbedCard", "data": {
        "name": "photo", "src": None, "sx": {}, "useSocketioSupport": False, "useCentrifugeSupport": False,
        "useMittSupport": False, "centrifugeChannel": None}}


def test_document_carries_the_cards_own_values():
    sx = {"width": 3}
    card = ImageEmbedCard("p", "http://img/a.png", sx, True, False, True, "chan")
    doc = card.generate()
    assert list(doc["data"].values()) == ["p", "http://img/a.png", sx, True, False, True, "chan"]
    assert doc["data"]["sx"] is sx
    doc["data"]["sx"]["height"] = 4
    assert card.sx == {"width": 3, "height": 4}
    other = ImageEmbedCard("q")
    assert ImageEmbedCard("r").sx is not other.sx
    # A subclass that is not itself a record keeps the fixed tag.
    assert type("Sub", (ImageEmbedCard,), {})("s").generate()["card"] == "ImageEmbedCard"


@pytest.mark.parametrize("args, kwargs, expected", [
    (("a.png",), {}, ("", "a.png", None)),
    (("a.png", {"w": 1}, "pic"), {}, ("pic", "a.png", {"w": 1})),
    ((), {"src": None, "name": "n"}, ("n", None, None)),
])
def test_pimage(args, kwargs, expected):
    card = pimage(*args, **kwargs)
    assert type(card) is ImageEmbedCard
    assert (card.name, card.src, card.sx) == expected
    assert card.generate()["data"]["sx"] == expected[2]


def test_update_event_leaves_the_card_alone():
    card = ImageEmbedCard("cam", "old.png", use_centrifuge_support=True)
    new_src = ["any", "value"]
    event = card.create_update_event(new_src)
    assert (event.name, event.data) == ("qexupdate_cam", {"src": new_src})
    assert event.data["src"] is new_src
    assert card.generate()["data"]["src"] == "old.png"


def test_supported_events_without_flags_and_refused_event():
    card = ImageEmbedCard("cam")
    first = card.get_supported_events()
    assert first == ["update"]
    first.append("x")
    assert card.get_supported_events() == ["update"]
    with pytest.raises(RuntimeError, match=r"^Required socketio support"):
        card.create_update_event("x.png")


@pytest.mark.parametrize("mode, size, color", [
    ("RGB", (7, 5), (200, 30, 10)),
    ("L", (16, 16), 128),
    ("RGB", (1, 1), (0, 0, 0)),
    ("CMYK", (4, 9), (0, 255, 0, 0)),
])
def test_pil2src_round_trip(mode, size, color):
    image = Image.new(mode, size, color)
    src = ImageEmbedCard.pil2src(image)
    assert src.startswith(PREFIX)
    encoded = src[len(PREFIX):]
    raw = base64.b64decode(encoded, validate=True)
    assert raw[:2] == b"\xff\xd8" and raw[-2:] == b"\xff\xd9"
    # Pillow's default JPEG settings, as a plain save gives them.
    plain = io.BytesIO()
    image.save(plain, "JPEG")
    assert raw == plain.getvalue()
    decoded = Image.open(io.BytesIO(raw))
    assert decoded.format == "JPEG"
    assert (decoded.size, decoded.mode) == (size, mode)
    # Callable on a card too, and usable as its source.
    card = ImageEmbedCard("pic", src=ImageEmbedCard("x").pil2src(image))
    assert card.generate()["data"]["src"] == src


class Saving:
    """Anything with the image's save(fp, format) operation."""

    def __init__(self):
        self.calls = []

    def save(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        args[0].write(b"\x00\x01\xfe")


def test_pil2src_calls_save_with_stream_and_format():
    image = Saving()
    assert ImageEmbedCard.pil2src(image) == PREFIX + "AAH+"
    [(args, kwargs)] = image.calls
    assert isinstance(args[0], io.BytesIO) and args[1:] == ("JPEG",) and kwargs == {}


@pytest.mark.parametrize("image, error", [
    (Image.new("RGBA", (2, 2)), OSError),
    (object(), AttributeError),
])
def test_pil2src_errors_propagate(image, error):
    with pytest.raises(error):
        ImageEmbedCard.pil2src(image)


def test_module_does_not_import_pillow():
    code = "import sys, zindora.fields.common.lumisk; print('PIL' in sys.modules)"
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.strip() == "False"
