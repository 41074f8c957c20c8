"""SigruneCard as a record: fields, document, class shape and module namespace."""
import dataclasses
import inspect
import typing

import pytest

import zindora.fields.common.sigrune as sigrune_module
from zindora.fields.card import Card
from zindora.fields.common.sigrune import SigruneCard

ALERT_TYPE = "Optional[Literal['info', 'error', 'success', 'warn']]"
ALERT_TRANSITION = "Optional[Literal['bounce', 'zoom', 'flip', 'slide']]"
ALERT_POSITION = ("Literal['top-right', 'top-center', 'top-left', 'bottom-right', 'bottom-center', "
                  "'bottom-left']")
PUSH_THEME = "Optional[Literal['light', 'darkblue', 'red']]"


def test_fields_in_order_with_defaults_and_annotation_texts():
    fields = dataclasses.fields(SigruneCard)
    assert [(f.name, f.type, f.default) for f in fields] == [
        ("name", "str", dataclasses.MISSING),
        ("use_socketio_support", "bool", False),
        ("use_centrifuge_support", "bool", False),
        ("use_mitt_support", "bool", False),
        ("centrifuge_channel", "Optional[str]", None),
    ]
    assert issubclass(SigruneCard, Card)
    with pytest.raises(TypeError):
        SigruneCard()


@pytest.mark.parametrize(
    "card, data",
    [
        (SigruneCard("n"),
         {"name": "n", "useSocketioSupport": False, "useCentrifugeSupport": False, "useMittSupport": False,
          "centrifugeChannel": None}),
        (SigruneCard("live", False, True, False, "room"),
         {"name": "live", "useSocketioSupport": False, "useCentrifugeSupport": True, "useMittSupport": False,
          "centrifugeChannel": "room"}),
        # Values are stored as given, never checked against their types.
        (SigruneCard(5, use_mitt_support=1),
         {"name": 5, "useSocketioSupport": False, "useCentrifugeSupport": False, "useMittSupport": 1,
          "centrifugeChannel": None}),
    ],
)
def test_content_document(card, data):
    doc = card.generate()
    assert doc == {"card": "SigruneCard", "data": data}
    assert list(doc) == ["card", "data"] and list(doc["data"]) == list(data)


def test_record_behaviour_and_inherited_tree_operations():
    card = SigruneCard("n", use_socketio_support=True)
    assert card == SigruneCard("n", True) and card != SigruneCard("m", True)
    assert repr(card) == ("SigruneCard(name='n', use_socketio_support=True, use_centrifuge_support=False, "
                          "use_mitt_support=False, centrifuge_channel=None)")
    assert card.children() == [card] and card.children()[0] is card
    assert card.clear() is None
    assert card.child_loc == {"n": card}


def test_methods_in_class_body_order_without_docs():
    own = [k for k, v in vars(SigruneCard).items() if callable(v) and not k.startswith("_")]
    assert own == ["alert", "reload", "log", "create_toast_event", "create_alert_event",
                   "create_push_notification_event", "create_reload_event", "create_redirect_event",
                   "create_log_event", "create_notify_event", "get_supported_events"]
    for name in own:
        assert getattr(SigruneCard, name).__doc__ is None, name
    # The class doc is the one the record decorator writes.
    assert SigruneCard.__doc__.startswith("SigruneCard(name: 'str', use_socketio_support: 'bool' = False")


@pytest.mark.parametrize(
    "method, signature",
    [
        ("alert", [("message", "str", inspect.Parameter.empty), ("alert_type", ALERT_TYPE, None),
                   ("auto_close_duration", "int", 5000), ("sx", "Dict[str, str]", None)]),
        ("reload", []),
        ("log", [("data", "Json", inspect.Parameter.empty)]),
        ("create_toast_event", [("message", "str", inspect.Parameter.empty), ("alert_type", ALERT_TYPE, None),
                                ("transition", ALERT_TRANSITION, None),
                                ("position", ALERT_POSITION, "bottom-right"), ("sx", "Dict[str, str]", None)]),
        ("create_alert_event", [("message", "str", inspect.Parameter.empty), ("alert_type", ALERT_TYPE, None),
                                ("transition", ALERT_TRANSITION, None), ("auto_close_duration", "int", 3000),
                                ("position", ALERT_POSITION, "bottom-right"), ("sx", "Dict[str, str]", None)]),
        ("create_push_notification_event",
         [("title", "str", inspect.Parameter.empty), ("subtitle", "str", inspect.Parameter.empty),
          ("message", "str", inspect.Parameter.empty), ("vibrate", "bool", False), ("silent", "bool", False),
          ("icon_url", "Optional[str]", None), ("duration", "Optional[int]", 5000), ("theme", PUSH_THEME, None)]),
        ("create_reload_event", [("to", inspect.Parameter.empty, None),
                                 ("force_reload", inspect.Parameter.empty, False)]),
        ("create_redirect_event", [("to", inspect.Parameter.empty, None)]),
        ("create_log_event", [("data", "Json", inspect.Parameter.empty)]),
        ("create_notify_event", [("title", "str", inspect.Parameter.empty), ("body", "Optional[str]", None),
                                 ("icon_url", "Optional[str]", None), ("tag", "Optional[str]", None),
                                 ("silent", "bool", False)]),
    ],
)
def test_published_signatures(method, signature):
    params = list(inspect.signature(getattr(SigruneCard, method)).parameters.values())
    assert params[0].name == "self"
    assert [(p.name, p.annotation, p.default) for p in params[1:]] == signature


def test_annotations_resolve_in_the_module_namespace():
    hints = typing.get_type_hints(SigruneCard)
    assert hints["centrifuge_channel"] == typing.Optional[str]
    for name in ("alert", "create_toast_event", "create_alert_event", "create_push_notification_event",
                 "create_log_event", "create_notify_event", "log"):
        typing.get_type_hints(getattr(SigruneCard, name))
    position = typing.get_type_hints(SigruneCard.create_toast_event)["position"]
    assert typing.get_args(position) == ("top-right", "top-center", "top-left", "bottom-right", "bottom-center",
                                         "bottom-left")


def test_module_defines_only_the_card_and_its_imports():
    # "_Union" is dataclasses-jsonschema's, put there once it has described a
    # class of this module (json_schema(), as_agent()).
    public = {k for k in vars(sigrune_module) if not k.startswith("__")} - {"_Union"}
    assert public == {"dataclass", "Dict", "Literal", "Optional", "Json", "Card", "SigruneCard"}
    from dataclasses_json.core import Json
    assert sigrune_module.Json is Json and sigrune_module.Card is Card
