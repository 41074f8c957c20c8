"""A modal's map whose items() yields other shapes than pairs fails as Python's
own unpacking does, instead of reading past what it was given."""
import pytest

from zindora.fields.card import Card
from zindora.fields.common.veldrape import URLBasedModalCard


class Leaf(Card):
    def generate(self):
        return {"card": "Leaf", "data": {}}


class LyingMap(dict):
    def __init__(self, items):
        super().__init__({"k": Leaf()})
        self._items = items

    def items(self):
        return self._items


@pytest.mark.parametrize("items, error", [
    ([("k",)], ValueError),
    ([("k", Leaf(), "extra")], ValueError),
    ([42], TypeError),
])
def test_items_of_other_shapes_raise(items, error):
    with pytest.raises(error):
        URLBasedModalCard(name="m", target_key="t", content_map=LyingMap(items)).generate()


def test_items_as_lists_work_as_pairs():
    doc = URLBasedModalCard(name="m", target_key="t", content_map=LyingMap([["k", Leaf()]])).generate()
    assert doc["data"]["contentMap"] == {"k": {"card": "Leaf", "data": {}}}
