"""The demo's one-value-per-field check walks the fields a request sends once:
its work grows with their number, not with its square."""
import pytest
from fastapi import HTTPException
from starlette.datastructures import FormData, QueryParams

from serving_helpers import load_example


class CountingItems(list):
    """The items of a multi-valued mapping; counts every item a walk visits."""

    visited = 0

    def __iter__(self):
        for item in super().__iter__():
            CountingItems.visited += 1
            yield item


def counted(mapping):
    mapping._list = CountingItems(mapping._list)
    return mapping


class Sent:
    """What the check reads of a request: its method, query and form."""

    def __init__(self, method, query, form):
        self.method = method
        self.query_params = counted(QueryParams(query))
        self._form = counted(FormData(form))

    async def form(self):
        return self._form


@pytest.fixture(scope="module")
def check():
    return load_example("demo_inputs").one_value_per_field


async def visits(check, request):
    CountingItems.visited = 0
    try:
        await check(request)
    except HTTPException as refusal:
        return CountingItems.visited, refusal.detail
    return CountingItems.visited, None


@pytest.mark.parametrize("method, where", [("GET", "query"), ("POST", "query"), ("POST", "form")])
async def test_items_are_visited_a_bounded_number_of_times_each(check, method, where):
    for n in (1_000, 4_000):
        pairs = [(f"f{i}", "") for i in range(n)]
        query, form = (pairs, []) if where == "query" else ([], pairs)
        visited, refusal = await visits(check, Sent(method, query, form))
        assert refusal is None
        assert visited <= 3 * n, (n, visited)


@pytest.mark.parametrize("pairs, named", [
    ([("a", "1"), ("b", "1"), ("b", "2"), ("a", "2")], "a"),  # the first name given twice, in order of first use
    ([("a", "1"), ("b", "1"), ("c", "1"), ("c", "2")], "c"),
])
async def test_the_first_repeated_name_is_refused_after_one_walk(check, pairs, named):
    many = [(f"f{i}", "") for i in range(4_000)] + pairs
    visited, refusal = await visits(check, Sent("POST", [], many))
    assert refusal == f"'{named}' must be given once"
    assert visited <= 3 * len(many)
