"""Declares a few cards the way an application does, nests them, fills them
from submitted data and prints their content documents and events.

    python examples/cards.py
"""
import asyncio
import json
from dataclasses import dataclass, field
from typing import Any, Dict, List, Optional

from zindora.fields.card import Card, InputCard


@dataclass
class TextInput(InputCard):
    name: str
    label: str = ""
    value: str = ""

    def parse(self, data: Any) -> str:
        return str(data).strip()


@dataclass
class NumberInput(InputCard):
    name: str
    label: str = ""
    value: float = 0.0

    def parse(self, data: Any) -> float:
        return float(data)


@dataclass
class StatusBadge(Card):
    name: str
    text: str = "idle"
    use_socketio_support: bool = True
    centrifuge_channel: Optional[str] = None

    def get_supported_events(self) -> List[str]:
        return ["status"]

    def create_status_event(self, text: str) -> Any:
        return self.create_event("status", {"statusText": text})


@dataclass
class FormSection(Card):
    name: str
    title: str = ""
    cards: List[Card] = field(default_factory=list)

    def children(self) -> List[Card]:
        found: List[Card] = [self]
        for card in self.cards:
            found.extend(card.children())
        return found


@dataclass
class LabelledNumber(NumberInput):
    """Built on a concrete card: found by its class as well as by name."""

    unit: str = "kg"


def build_page() -> FormSection:
    return FormSection(
        name="order",
        title="New order",
        cards=[
            TextInput(name="customer", label="Customer"),
            FormSection(
                name="details",
                title="Details",
                cards=[NumberInput(name="quantity", label="Quantity"), LabelledNumber(name="weight")],
            ),
            StatusBadge(name="status"),
        ],
    )


def show(title: str, value: Any) -> None:
    print(f"--- {title}")
    print(json.dumps(value, indent=2, default=str))


def main() -> None:
    page = build_page()
    show("content document", page.generate())

    # Keys are card names, or custom card classes (here LabelledNumber);
    # each value holds the attributes to set on that card.
    submitted: Dict[Any, Dict[str, Any]] = {
        "customer": {"value": "Ada Lovelace"},
        "quantity": {"value": 3},
        LabelledNumber: {"unit": "lb"},
        "status": {"text": "filled"},
    }
    show("filled copy", page.fill(submitted))
    show("original left unchanged", page.child_loc["customer"].generate())

    raw = {"customer": "  Grace Hopper ", "quantity": "12", "status": "ignored"}
    show("parse_all", page.parse_all(raw))
    show("aparse_all", asyncio.run(page.aparse_all(raw)))

    badge = page.child_loc["status"]
    assert isinstance(badge, StatusBadge)
    event = badge.create_status_event("saved")
    show("event", {"channel": event.name, "payload": event.data})
    print("--- lookups")
    print("names:", [k.__name__ if isinstance(k, type) else k for k in page.child_loc])
    print("redirect:", Card.redirect_url("/orders", page=2, sort=None, q="new"))


if __name__ == "__main__":
    main()
