// Flattening and nesting of submitted form data: `form2dict` and
// `Web.aggregate`.
#include "velmoor.hpp"

namespace zv {
namespace {

using zc::Ref;

// One entry per key: a single value stands alone, any other count keeps the list.
Ref form2dict(zc::Args& a) {
    PyObject* d = a[0];
    Ref res = zc::new_dict();
    Ref keys = zc::call_method(d, "keys");
    Ref it = Ref::steal(PyObject_GetIter(keys.get()));
    while (Ref key = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref val = zc::call_method(d, "getlist", {key.get()});
        Py_ssize_t n = PyObject_Length(val.get());
        if (n < 0) zc::throw_pending();
        if (n == 1) {
            Ref first = Ref::steal(PySequence_GetItem(val.get(), 0));
            zc::dict_set(res.get(), key.get(), first.get());
        } else {
            zc::dict_set(res.get(), key.get(), val.get());
        }
    }
    if (PyErr_Occurred()) zc::throw_pending();
    return res;
}

void define_form2dict(PyObject* module) {
    zc::add_function(module, "form2dict",
                     zc::Params("form2dict", {zc::req("d", "ImmutableMultiDict")}, "Dict[str, Any]"), form2dict);
}

// Nests flat keys "<parent><QEXBREAK><child>" one level under their parent;
// the parent's own value is kept under "__value".
Ref aggregate(zc::Args& a) {
    PyObject* cls = a[0];
    PyObject* data = a[1];
    PyObject* rule = a[2];
    if (rule == Py_None) return Ref::borrow(data);
    static PyObject* by_underscore = zc::leak(zc::str("by_underscore"));
    if (!zc::equal(rule, by_underscore)) zc::raise_bare(PyExc_NotImplementedError);
    static PyObject* value_key = zc::leak(zc::str("__value"));
    Ref new_data = zc::new_dict();
    Ref items = zc::to_list(zc::call_method(data, "items").get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        PyObject* key = PyTuple_GET_ITEM(pair, 0);
        PyObject* value = PyTuple_GET_ITEM(pair, 1);
        Ref sep = zc::attr(cls, "QEXBREAK");
        if (!zc::contains(key, sep.get())) {
            PyObject* existing = zc::dict_get(new_data.get(), key);
            if (existing && PyDict_Check(existing))
                zc::dict_set(existing, value_key, value);
            else
                zc::dict_set(new_data.get(), key, value);
            continue;
        }
        Ref parts = zc::call_method(key, "split", {sep.get(), Ref::steal(PyLong_FromLong(1)).get()});
        PyObject* root = PyList_GET_ITEM(parts.get(), 0);
        PyObject* sub = PyList_GET_ITEM(parts.get(), 1);
        PyObject* existing = zc::dict_get(new_data.get(), root);
        if (!existing || !PyDict_Check(existing)) {
            Ref parent = zc::new_dict();
            zc::dict_set(parent.get(), value_key, existing ? existing : Py_None);
            zc::dict_set(new_data.get(), root, parent.get());
            existing = parent.get();  // still held by new_data
        }
        zc::dict_set(existing, sub, value);
    }
    return new_data;
}

void define_aggregate(zc::ClassBuilder& web, PyObject*) {
    web.classmethod("aggregate",
                    zc::Params("Web.aggregate",
                               {zc::req("cls"), zc::req("data", "Dict[str, Any]", zc::Check::Dict),
                                zc::opt("aggregation_rule", Py_None, "AggregationRuleType")},
                               "Dict[str, Any]"),
                    aggregate);
}

}  // namespace

ZV_MODULE_ITEM(2, define_form2dict);
ZV_MEMBER(30, define_aggregate);

}  // namespace zv
