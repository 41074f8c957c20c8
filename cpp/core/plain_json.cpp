// The plain-JSON test of document.hpp: values FastAPI's encoder would pass
// to json.dumps unchanged.
#include "document.hpp"

namespace zc {

namespace {

// Scalars pass only as exact str, int, float, bool or None, and containers only as exact dict,
// list or tuple; subclasses fail because types are compared by identity. Scalars are accepted even
// at depth 0, but a container there fails: from 200, 200 nested lists pass and a 201st, even
// empty, answers false.
bool plain(PyObject* o, int depth) {
    PyTypeObject* t = Py_TYPE(o);
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type || o == Py_None)
        return true;
    if (depth <= 0) return false;
    if (t == &PyDict_Type) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(o, &pos, &k, &v)) {
            // Keys that are not exact str, such as ints, make the whole value non-plain.
            if (!PyUnicode_CheckExact(k)) return false;
            // FastAPI's encoder drops keys starting with "_sa".
            if (PyUnicode_GET_LENGTH(k) >= 3 && PyUnicode_READ_CHAR(k, 0) == '_' &&
                PyUnicode_READ_CHAR(k, 1) == 's' && PyUnicode_READ_CHAR(k, 2) == 'a')
                return false;
            if (!plain(v, depth - 1)) return false;
        }
        return true;
    }
    if (t == &PyList_Type) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
            if (!plain(PyList_GET_ITEM(o, i), depth - 1)) return false;
        return true;
    }
    if (t == &PyTuple_Type) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
            if (!plain(PyTuple_GET_ITEM(o, i), depth - 1)) return false;
        return true;
    }
    return false;
}

}  // namespace

// The depth bound keeps the walk finite without a NestingGuard; too-deep values answer false
// rather than raising.
bool is_plain_json(PyObject* o) { return plain(o, 200); }

}  // namespace zc
