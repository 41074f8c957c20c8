// Definitions the schema library leaves out of an agent record's schema.
#include "schema_definitions.hpp"

#include <string_view>
#include <vector>

#include "schema_library.hpp"

namespace zcard {

using namespace zc;

namespace {

constexpr std::string_view PREFIX = "#/definitions/";

// Lists in `missing` the names that the `$ref`s inside `part` lead to and
// `defs` does not hold. Each container is held while it is walked: nothing
// here runs Python, but the walk outlives no part of it.
void find_missing(PyObject* part, PyObject* defs, std::vector<Ref>& missing) {
    std::vector<Ref> pending{Ref::borrow(part)};
    while (!pending.empty()) {
        Ref here = std::move(pending.back());
        pending.pop_back();
        if (PyList_Check(here.get())) {
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(here.get()); ++i)
                pending.push_back(Ref::borrow(PyList_GET_ITEM(here.get(), i)));
            continue;
        }
        if (!PyDict_Check(here.get())) continue;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(here.get(), &pos, &key, &value)) {
            pending.push_back(Ref::borrow(value));
            if (!PyUnicode_Check(key) || !PyUnicode_Check(value) || PyUnicode_CompareWithASCIIString(key, "$ref"))
                continue;
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(value, &size);
            if (!text) throw_pending();
            std::string_view ref(text, size);
            if (ref.substr(0, PREFIX.size()) != PREFIX) continue;
            Ref name = str(ref.substr(PREFIX.size()));
            if (dict_get(defs, name.get())) continue;
            missing.push_back(std::move(name));
        }
    }
}

}  // namespace

void complete_definitions(PyObject* schema, PyObject* known) {
    PyObject* given = dict_get(schema, str("definitions").get());
    Ref defs = Ref::steal(given && PyDict_Check(given) ? PyDict_Copy(given) : PyDict_New());
    check(defs.get());
    std::vector<Ref> missing;
    find_missing(schema, defs.get(), missing);
    if (missing.empty()) return;

    // The records that may be named, by the name the library defines them
    // under; the first of a name stands, as in the library's own definitions.
    Ref by_name = new_dict();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(known); ++i) {
        Ref cls = Ref::borrow(PyList_GET_ITEM(known, i));  // the list is ours alone
        Ref name = attr(cls.get(), "__name__");
        if (!dict_get(by_name.get(), name.get())) dict_set(by_name.get(), name.get(), cls.get());
    }
    bool added = false;
    while (!missing.empty()) {
        Ref name = std::move(missing.back());
        missing.pop_back();
        if (dict_get(defs.get(), name.get())) continue;
        PyObject* cls = dict_get(by_name.get(), name.get());
        if (!cls) continue;  // no record of ours: left as the library wrote it
        Ref hold = Ref::borrow(cls);
        Ref part = record_definitions(hold.get());
        if (!PyDict_Check(part.get())) part = call((PyObject*)&PyDict_Type, {part.get()});
        Ref items = Ref::steal(PyDict_Items(part.get()));
        check(items.get());
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            if (dict_get(defs.get(), key)) continue;
            dict_set(defs.get(), key, PyTuple_GET_ITEM(pair, 1));
            find_missing(PyTuple_GET_ITEM(pair, 1), defs.get(), missing);
            added = true;
        }
    }
    if (added) dict_set(schema, "definitions", defs.get());
}

}  // namespace zcard
