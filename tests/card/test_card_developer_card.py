"""A developer's own cards, plain dataclasses written in Python, taken
through every card operation."""
import asyncio
import json
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

import pytest

from zindora.fields.card import Card, InputCard


@dataclass
class ColorPicker(InputCard):
    name: str
    color: str = "#000000"
    recent: List[str] = field(default_factory=list)

    def parse(self, data: Any) -> str:
        return str(data).lower()


@dataclass
class SlowSlider(InputCard):
    name: str
    value: float = 0.0

    async def aparse(self, data: Any) -> float:
        await asyncio.sleep(0)
        return float(data)


@dataclass
class Panel(Card):
    name: str
    heading: Optional[str] = None
    widgets: List[Card] = field(default_factory=list)
    use_mitt_support: bool = True
    extra: Dict[str, Any] = field(default_factory=dict)

    def children(self) -> List[Card]:
        return [self, *self.widgets]

    def clear(self) -> None:
        self.widgets.clear()

    def get_supported_events(self) -> List[str]:
        return ["highlight"]

    def create_highlight_event(self, color: str) -> Any:
        return self.create_event("highlight", {"highlightColor": color})


@dataclass
class DarkPicker(ColorPicker):
    theme: str = "dark"


def make_panel() -> Panel:
    return Panel(
        name="panel",
        heading="Look",
        widgets=[ColorPicker(name="fg"), SlowSlider(name="size", value=1.5), DarkPicker(name="bg")],
    )


def test_every_operation_on_a_developer_card():
    panel = make_panel()
    fg, size, bg = panel.widgets

    doc = panel.generate()
    assert doc == {
        "card": "Panel",
        "data": {
            "name": "panel",
            "heading": "Look",
            "widgets": [
                {"name": "fg", "color": "#000000", "recent": []},
                {"name": "size", "value": 1.5},
                {"name": "bg", "color": "#000000", "recent": [], "theme": "dark"},
            ],
            "useMittSupport": True,
            "extra": {},
        },
    }
    assert json.loads(json.dumps(doc)) == doc
    assert panel.children() == [panel, fg, size, bg]
    assert panel.get_supported_events() == ["highlight"]

    event = panel.create_highlight_event("red")
    assert (event.name, event.data) == ("qexhighlight_panel", {"highlightColor": "red"})

    assert panel.get_child_mapping() == {"panel": panel, "fg": fg, "size": size, "bg": bg}
    assert panel.get_child_type_mapping() == {DarkPicker: bg}
    assert panel.get_input_child_mapping() == {"fg": fg, "size": size, "bg": bg}
    assert panel.get_legacy_input_child_mapping() == panel.get_input_child_mapping()
    assert list(panel.child_loc) == ["panel", "fg", "size", "bg", DarkPicker]
    assert panel.input_child_loc == {"fg": fg, "size": size, "bg": bg}
    assert panel.get_child_by_name("size") is size
    assert panel.get_input_child_by_name("panel") is None
    assert panel.is_custom_card_type(DarkPicker) and not Panel.is_custom_card_type(ColorPicker)
    assert panel.redirect_url("/look", color="red") == "/look?color=red"

    twin = panel.copy()
    assert twin == panel and twin.widgets[0] is not fg
    renamed = panel.replaced(heading="Feel")
    assert renamed.heading == "Feel" and renamed.widgets is panel.widgets and panel.heading == "Look"

    filled = panel.fill({"fg": {"color": "#fff"}, DarkPicker: {"theme": "light"}, "panel": {"heading": "New"}})
    assert filled["data"]["heading"] == "New"
    assert filled["data"]["widgets"][0]["color"] == "#fff"
    assert filled["data"]["widgets"][2]["theme"] == "light"
    assert (panel.heading, fg.color, bg.theme) == ("Look", "#000000", "dark")

    panel.set_output({"heading": "Set"})
    assert panel.heading == "Set"
    assert panel.fill({"size": {"value": 2.0}}, inplace=True, generate=False) is panel and size.value == 2.0

    assert panel.parse_all({"fg": "RED", "panel": 1, "size": "3"}) == {"fg": "red", "size": "3"}
    assert asyncio.run(panel.aparse_all({"size": "3", "bg": "BLUE"})) == {"size": 3.0, "bg": "blue"}
    assert fg.parse("ABC") == "abc"
    assert asyncio.run(fg.aparse("ABC")) == "abc"
    assert asyncio.run(size.aparse("1")) == 1.0

    assert panel.clear() is None and panel.widgets == []
    assert panel.children() == [panel]


def test_developer_card_json_schema_and_round_trip():
    picker = DarkPicker(name="bg", color="#111")
    assert picker.to_json() == '{"name": "bg", "color": "#111", "recent": [], "theme": "dark"}'
    assert DarkPicker.from_dict({"name": "x", "color": "#1", "recent": ["a"], "theme": "t"}) == DarkPicker(
        "x", "#1", ["a"], "t"
    )
    schema = ColorPicker.json_schema(embeddable=False)
    assert list(schema["properties"]) == ["name", "color", "recent"]
    assert schema["required"] == ["name"]
    assert "allOf" in DarkPicker.json_schema()


def test_mutable_defaults_are_fresh_per_instance():
    a, b = ColorPicker(name="a"), ColorPicker(name="b")
    a.recent.append("x")
    assert b.recent == []


def test_required_fields_are_enforced_by_the_dataclass():
    with pytest.raises(TypeError):
        ColorPicker()
