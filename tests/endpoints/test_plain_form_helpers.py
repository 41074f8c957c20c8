"""form2dict and Web.aggregate, which the plain endpoints use per request."""
import pytest
from starlette.datastructures import FormData, ImmutableMultiDict

from zindora.velmoor import Web, form2dict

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
])
def test_aggregate_by_underscore(data, expected):
    result = Web.aggregate(data, aggregation_rule="by_underscore")
    assert result == expected and result is not data
    assert [list(v) if isinstance(v, dict) else None for v in result.values()] == [
        list(v) if isinstance(v, dict) else None for v in expected.values()]


def test_aggregate_keeps_values_and_reuses_a_dict_parent():
    tags, inner = ["a", "b"], {"k": 1}
    result = Web.aggregate({"tags": tags, "p": inner, f"p{S}x": 2}, "by_underscore")
    assert result["tags"] is tags and result["p"] is inner and inner == {"k": 1, "x": 2}


def test_aggregate_rule_none_returns_the_same_object():
    data = {f"p{S}x": 1}
    assert Web.aggregate(data) is data


@pytest.mark.parametrize("rule", ["", "by_dot", 1, b"by_underscore"])
def test_aggregate_unknown_rule(rule):
    with pytest.raises(NotImplementedError) as ei:
        Web.aggregate({"a": 1}, rule)
    assert ei.value.args == ()


def test_aggregate_data_must_be_a_dict():
    class D(dict):
        pass

    for bad, name in [(D(a=1), "D"), (None, "NoneType"), ([], "list")]:
        with pytest.raises(TypeError, match=rf"^Argument 'data' has incorrect type \(expected dict, got {name}\)$"):
            Web.aggregate(bad, "by_underscore")


def test_aggregate_separator_of_a_subclass():
    class Dotted(Web):
        QEXBREAK = "."

    assert Dotted.aggregate({"p.x": 1, f"q{S}y": 2}, "by_underscore") == {"p": {"__value": None, "x": 1},
                                                                           f"q{S}y": 2}


def test_form2dict():
    form = FormData([("a", "x"), ("b", "1"), ("b", "2")])
    assert form2dict(form) == {"a": "x", "b": ["1", "2"]}
    assert list(form2dict(ImmutableMultiDict([("z", ""), ("a", "1")]))) == ["z", "a"]
    with pytest.raises(AttributeError):
        form2dict({"a": "x"})
