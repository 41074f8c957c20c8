"""form2dict, _is_upload_file_type and Web.aggregate."""
from typing import List, Optional, Sequence, Union

import pytest
from fastapi import UploadFile
from starlette.datastructures import ImmutableMultiDict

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
