"""form2dict, _is_upload_file_type and Web.aggregate."""
from typing import List, Optional, Sequence, Union

import pytest
from fastapi import UploadFile
from starlette.datastructures import FormData, ImmutableMultiDict, MultiDict, QueryParams

from zindora.velmoor import Web, _is_upload_file_type, form2dict

S = Web.QEXBREAK


@pytest.mark.parametrize("data, expected", [
    ({}, {}),
    ({"a": 1}, {"a": 1}),
    ({f"p{S}x": 1}, {"p": {"__value": None, "x": 1}}),
    ({"p": 0, f"p{S}x": 1, f"p{S}y": 2}, {"p": {"__value": 0, "x": 1, "y": 2}}),
    ({f"p{S}x": 1, f"p{S}y": 2, "p": 0}, {"p": {"__value": 0, "x": 1, "y": 2}}),
    ({f"p{S}x{S}z": 1}, {"p": {"__value": None, f"x{S}z": 1}}),
    ({f"{S}x": 1, f"p{S}": 2}, {"": {"__value": None, "x": 1}, "p": {"__value": None, "": 2}}),
    ({"p": 0, f"p{S}__value": 9}, {"p": {"__value": 9}}),
    ({f"p{S}__value": 9, "p": 0}, {"p": {"__value": 0}}),
    ({"a": 1, f"p{S}x": 2, "b": 3}, {"a": 1, "p": {"__value": None, "x": 2}, "b": 3}),
])
def test_aggregate_by_underscore(data, expected):
    result = Web.aggregate(data, "by_underscore")
    assert result == expected
    assert result is not data
    # Key order: first occurrence of each plain key or root; "__value" first inside.
    assert list(result) == list(expected)
    for key, value in expected.items():
        if isinstance(value, dict):
            assert list(result[key]) == list(value)


def test_aggregate_plain_key_order_is_the_same_either_way():
    a = Web.aggregate({"p": 0, f"p{S}x": 1, f"p{S}y": 2}, "by_underscore")
    b = Web.aggregate({f"p{S}x": 1, f"p{S}y": 2, "p": 0}, "by_underscore")
    assert list(a["p"].items()) == list(b["p"].items())


def test_aggregate_none_returns_the_input_itself():
    data = {f"p{S}x": 1}
    assert Web.aggregate(data) is data
    assert Web.aggregate(data, None) is data
    assert data == {f"p{S}x": 1}


def test_aggregate_keeps_values_unconverted():
    values = ["1", "2"]
    result = Web.aggregate({"a": values, f"p{S}x": values}, "by_underscore")
    assert result["a"] is values and result["p"]["x"] is values


def test_aggregate_fills_a_callers_nested_dictionary():
    inner = {"k": 1}
    result = Web.aggregate({"p": inner, f"p{S}x": 2}, "by_underscore")
    assert result == {"p": {"k": 1, "x": 2}}
    assert result["p"] is inner and inner == {"k": 1, "x": 2}


@pytest.mark.parametrize("rule", ["", "by_dot", "BY_UNDERSCORE", 1, object()])
def test_aggregate_unknown_rule_raises_bare_not_implemented(rule):
    data = {f"p{S}x": 1}
    with pytest.raises(NotImplementedError) as info:
        Web.aggregate(data, rule)
    assert info.value.args == ()
    assert data == {f"p{S}x": 1}


@pytest.mark.parametrize("data", [None, [], "x", type("D", (dict,), {})()])
def test_aggregate_requires_a_plain_dict(data):
    with pytest.raises(TypeError) as info:
        Web.aggregate(data, "by_underscore")
    assert str(info.value) == (
        f"Argument 'data' has incorrect type (expected dict, got {type(data).__name__})")


def test_aggregate_reads_the_separator_of_the_class_it_runs_on():
    class Dotted(Web):
        QEXBREAK = "."

    assert Dotted.aggregate({"p.x": 1, f"q{S}y": 2}, "by_underscore") == {
        "p": {"__value": None, "x": 1}, f"q{S}y": 2}


def test_aggregate_non_text_key_fails_in_the_containment_test():
    with pytest.raises(TypeError):
        Web.aggregate({1: "x"}, "by_underscore")


def test_form2dict_single_values_unwrapped_repeated_kept_as_list():
    form = ImmutableMultiDict([("a", "1"), ("b", "2"), ("b", "3")])
    assert form2dict(form) == {"a": "1", "b": ["2", "3"]}
    assert list(form2dict(form)) == ["a", "b"]


def test_form2dict_keeps_the_list_getlist_returned():
    class Multi:
        def __init__(self):
            self.lists = {"a": [], "b": ["x", "y"]}

        def keys(self):
            return list(self.lists)

        def getlist(self, key):
            return self.lists[key]

    multi = Multi()
    result = form2dict(multi)
    assert result == {"a": [], "b": ["x", "y"]}
    assert result["a"] is multi.lists["a"] and result["b"] is multi.lists["b"]


def test_form2dict_needs_getlist():
    with pytest.raises(AttributeError):
        form2dict({"a": "1"})


def form2dict_by_getlist(d):
    """Flattening by keys() and one getlist per key: the result to keep."""
    res = {}
    for key in d.keys():
        values = d.getlist(key)
        res[key] = values[0] if len(values) == 1 else values
    return res


class CountingItems(list):
    """A form's item list that counts the passes over it and the items read."""

    def __init__(self, items):
        super().__init__(items)
        self.passes = self.items_read = 0

    def __iter__(self):
        self.passes += 1
        for pair in super().__iter__():
            self.items_read += 1
            yield pair


class CountingForm(ImmutableMultiDict):
    """The framework's own form, unchanged but for counting how its items are
    read: multi_items() and every getlist() are each one pass over them."""

    def __init__(self, items):
        super().__init__(items)
        self._list = CountingItems(self._list)

    @property
    def reads(self):
        return self._list.passes, self._list.items_read


@pytest.mark.parametrize("items", [
    [],
    [("a", "1")],
    [("a", "1"), ("b", "2"), ("c", "")],
    [("a", "1"), ("a", "2"), ("a", "3")],
    [("a", "1"), ("b", "2"), ("a", "3"), ("c", "4"), ("b", "5"), ("a", "6")],
    [("b", "1"), ("a", "2"), ("b", "3")],
    [("", "x"), ("", "y"), ("é", "z")],
    [("up", UploadFile(file=None, filename="f")), ("up", "text")],
], ids=["empty", "single", "distinct", "repeated", "interleaved", "first_occurrence_order", "odd_keys", "uploads"])
def test_form2dict_takes_one_pass_with_the_getlist_result(items):
    expected = form2dict_by_getlist(ImmutableMultiDict(items))
    form = CountingForm(items)
    result = form2dict(form)
    assert result == expected
    assert list(result) == list(expected)
    for key, value in result.items():
        assert type(value) is type(expected[key])
        if isinstance(value, list):
            assert all(got is want for got, want in zip(value, expected[key]))
        else:
            assert value is expected[key]
    assert form.reads == (1, len(items))


@pytest.mark.parametrize("n", [100, 5000])
def test_form2dict_touches_each_item_once(n):
    # Distinct fields plus one repeated field: getlist per key would scan
    # all n items n times.
    items = [(f"f{i}", "") for i in range(n)] + [("f0", "again")]
    form = CountingForm(items)
    result = form2dict(form)
    assert len(result) == n and result["f0"] == ["", "again"]
    assert form.reads == (1, n + 1)


class Loud(str):
    """A key whose equality and hash run Python code."""

    def __eq__(self, other):
        return str.__eq__(self, other)

    def __hash__(self):
        return str.__hash__(self)


@pytest.mark.parametrize("odd_key", [Loud("a"), 1, float("nan")], ids=["str_subclass", "int", "nan"])
def test_form2dict_keys_that_are_not_text_take_the_getlist_road(odd_key):
    # Only exact text is sure to group as getlist's == does (a NaN equals
    # nothing, not even itself); with text keys the same form takes one pass.
    text_form = CountingForm([("a", "1"), ("b", "2"), ("a", "3")])
    assert form2dict(text_form) == {"a": ["1", "3"], "b": "2"}
    assert text_form.reads == (1, 3)
    items = [("a", "1"), (odd_key, "2"), ("a", "3")]
    form = CountingForm(items)
    result = form2dict(form)
    expected = form2dict_by_getlist(ImmutableMultiDict(items))
    assert list(result.items()) == list(expected.items())
    passes, _ = form.reads
    assert passes > len(expected)  # a getlist per key


class ItemsFrom:
    """keys()/getlist over `lists`, with `multi_items` as given."""

    def __init__(self, lists, multi_items):
        self.lists = lists
        self.multi_items = multi_items
        self.getlist_calls = 0

    def keys(self):
        return list(self.lists)

    def getlist(self, key):
        self.getlist_calls += 1
        return self.lists[key]


class Unreadable:
    def __iter__(self):
        raise ZeroDivisionError("division by zero")


@pytest.mark.parametrize("held, error, message", [
    ([("a", "1"), 7], TypeError, "cannot unpack non-iterable int object"),
    ([("a", "1", "x")], ValueError, "too many values to unpack (expected 2)"),
    ([("a",)], ValueError, "not enough values to unpack (expected 2, got 1)"),
    (5, TypeError, "'int' object is not iterable"),
    (Unreadable(), ZeroDivisionError, "division by zero"),
], ids=["not_a_pair", "three", "one", "not_iterable", "raises"])
def test_form2dict_refuses_items_that_are_not_pairs(held, error, message):
    form = ImmutableMultiDict([("a", "1")])
    form._list = held
    with pytest.raises(error) as info:
        form2dict(form)
    assert str(info.value) == message


class DropsBlanks(ImmutableMultiDict):
    """A form class that leaves out blank values."""

    def getlist(self, key):
        return [value for value in super().getlist(key) if value != ""]


class FirstKeyOnly(ImmutableMultiDict):
    def keys(self):
        return list(super().keys())[:1]


class ItemsReversed(ImmutableMultiDict):
    def multi_items(self):
        return super().multi_items()[::-1]


def given_its_own_getlist(items):
    form = ImmutableMultiDict(items)
    form.getlist = lambda key: ["mine"]
    return form


ITEMS = [("a", "1"), ("b", "2"), ("a", ""), ("b", "3")]


@pytest.mark.parametrize("make, expected", [
    (DropsBlanks, {"a": "1", "b": ["2", "3"]}),
    (FirstKeyOnly, {"a": ["1", ""]}),
    (ItemsReversed, {"a": ["1", ""], "b": ["2", "3"]}),
    (given_its_own_getlist, {"a": "mine", "b": "mine"}),
], ids=["getlist", "keys", "multi_items", "instance_getlist"])
def test_form2dict_keeps_the_meaning_of_a_form_that_reads_its_own_way(make, expected):
    form = make(ITEMS)
    assert form2dict(form) == form2dict_by_getlist(form) == expected


@pytest.mark.parametrize("make", [FormData, MultiDict, QueryParams])
def test_form2dict_takes_one_pass_over_the_frameworks_own_forms(make):
    form = make(ITEMS)
    form._list = CountingItems(form._list)
    assert form2dict(form) == {"a": ["1", ""], "b": ["2", "3"]}
    assert (form._list.passes, form._list.items_read) == (1, len(ITEMS))


def test_form2dict_reads_other_mappings_by_keys_and_getlist():
    # multi_items of a mapping that is not the framework's may say anything.
    lists = {"a": ["1"], "b": ["2", "3"]}
    for multi_items in (lambda: [("a", "other")], lambda: 1 / 0, None, "multi_items"):
        d = ItemsFrom(lists, multi_items)
        result = form2dict(d)
        assert result == {"a": "1", "b": ["2", "3"]} and result["b"] is lists["b"]
        assert d.getlist_calls == 2

    # Items alone are not enough: a mapping without getlist is refused as before.
    class ItemsOnly:
        def keys(self):
            return ["a"]

        def multi_items(self):
            return [("a", "1")]

    with pytest.raises(AttributeError):
        form2dict(ItemsOnly())


class MyUpload(UploadFile):
    pass


@pytest.mark.parametrize("tp, expected", [
    (UploadFile, True),
    (List[UploadFile], True),
    (list[UploadFile], True),
    (Optional[List[UploadFile]], False),
    (Optional[UploadFile], False),
    (List[str], False),
    (List[Union[UploadFile, str]], False),
    (Sequence[UploadFile], False),
    (list, False),
    (str, False),
    (MyUpload, False),
    (None, False),
])
def test_is_upload_file_type(tp, expected):
    assert _is_upload_file_type(tp) is expected


def test_is_upload_file_type_doc():
    assert _is_upload_file_type.__doc__ == "Check if type is UploadFile or List[UploadFile]."
