// Type arguments rewritten item by item, as the walks over field types do.
#pragma once
#include "card.hpp"

namespace zcard {

// A new tuple of the items of the tuple `items`, each replaced by what
// `change(item)` returns where that is not null; null when nothing changed.
// The new tuple is made at the first change, and is ours alone until
// returned, so its items are set in place.
template <class Change>
zc::Ref replaced_items(PyObject* items, Change&& change) {
    zc::Ref out;
    Py_ssize_t n = PyTuple_GET_SIZE(items);
    for (Py_ssize_t i = 0; i < n; ++i) {
        zc::Ref item = zc::Ref::borrow(PyTuple_GET_ITEM(items, i));
        zc::Ref c = change(item.get());
        if (!c) continue;
        if (!out) {
            out = zc::Ref::steal(PyTuple_New(n));
            for (Py_ssize_t j = 0; j < n; ++j) {
                PyObject* a = PyTuple_GET_ITEM(items, j);
                Py_INCREF(a);
                PyTuple_SET_ITEM(out.get(), j, a);
            }
        }
        PyObject* old = PyTuple_GET_ITEM(out.get(), i);
        PyTuple_SET_ITEM(out.get(), i, c.release());
        Py_DECREF(old);
    }
    return out;
}

}  // namespace zcard
