/*
 * Wraps the CPython C API in calls that hand back owning Ref values and turn each null or -1
 * failure into the pending Python error thrown through throw_pending or check, so callers never
 * test results. Attribute, method and keyword names given as C text all pass through cached_name,
 * which interns each text once and keeps it for the life of the process. Calls use the vectorcall
 * protocol, with arguments laid out in one array and keywords named by a tuple after the
 * positional ones.
 */
#include "ref.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "error.hpp"

namespace zc {

// A null here must come with a Python error already set, since throw_pending throws whatever is
// pending.
Ref Ref::steal(PyObject* p) {
    if (!p) throw_pending();
    return steal_nullable(p);
}

Ref str(std::string_view s) {
    return Ref::steal(PyUnicode_FromStringAndSize(s.data(), (Py_ssize_t)s.size()));
}

Ref integer(long long v) { return Ref::steal(PyLong_FromLongLong(v)); }

// The returned std::string is a copy; the UTF-8 buffer itself stays owned by the str object.
std::string utf8(PyObject* text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, &n);
    if (!s) throw_pending();
    return std::string(s, (size_t)n);
}

// Exact str skips the call; anything else goes through format(o) with no spec, as an f-string
// field does.
std::string to_text(PyObject* o) {
    if (PyUnicode_CheckExact(o)) return utf8(o);
    Ref s = Ref::steal(PyObject_Format(o, nullptr));
    return utf8(s.get());
}

std::string repr_text(PyObject* o) {
    Ref s = Ref::steal(PyObject_Repr(o));
    return utf8(s.get());
}

const char* type_name(PyObject* o) noexcept { return Py_TYPE(o)->tp_name; }

Ref interned(const char* s) { return Ref::steal(PyUnicode_InternFromString(s)); }

// Attribute names given as C text, turned into interned str objects once.
// Every name made is owned by `names` for the life of the process, so a
// pointer handed out stays valid even where interned strings are mortal
// (before 3.12) and whatever the call it is used in runs. Names are nearly
// always literals: a slot per text pointer, checked against the text, finds
// them without hashing (a reused buffer with other text just misses).
PyObject* cached_name(const char* name) {
    struct Entry {
        const char* key;
        const std::string* text;
        PyObject* name;
    };
    static Entry cache[1024];
    static auto* names = new std::unordered_map<std::string, PyObject*>();  // never freed: no Python at exit
    // Shifting by 3 drops the low bits that aligned pointers share, then 1024 slots are picked by
    // the rest; two texts landing on one slot just overwrite each other and cost a map lookup.
    Entry& e = cache[(reinterpret_cast<uintptr_t>(name) >> 3) & 1023];
    // The cache is static and so zero-filled: an unused slot has a null key, which no real name
    // equals, so e.text is never read before it is set. The map key it points to stays put,
    // because unordered_map nodes do not move on rehash.
    if (e.key == name && strcmp(e.text->c_str(), name) == 0) return e.name;
    auto found = names->find(name);
    if (found == names->end()) {
        PyObject* n = PyUnicode_InternFromString(name);
        if (!n) throw_pending();
        // The map holds the only reference to each name and never releases it, so the borrowed
        // pointer returned stays valid.
        found = names->emplace(name, n).first;
    }
    e.key = name;
    e.text = &found->first;
    e.name = found->second;
    return e.name;
}

Ref attr(PyObject* o, const char* name) { return Ref::steal(PyObject_GetAttr(o, cached_name(name))); }
Ref attr(PyObject* o, PyObject* name) { return Ref::steal(PyObject_GetAttr(o, name)); }

Ref attr_or_null(PyObject* o, const char* name) {
    PyObject* r = PyObject_GetAttr(o, cached_name(name));
    if (!r) {
        // Only AttributeError means absence; any other error from a getter is thrown.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
        PyErr_Clear();
    }
    return Ref::steal_nullable(r);
}

// The attribute is really fetched and then dropped, so a property getter runs.
bool has_attr(PyObject* o, const char* name) { return (bool)attr_or_null(o, name); }

void set_attr(PyObject* o, const char* name, PyObject* v) { check(PyObject_SetAttr(o, cached_name(name), v)); }
void set_attr(PyObject* o, PyObject* name, PyObject* v) { check(PyObject_SetAttr(o, name, v)); }

Ref call(PyObject* f, std::initializer_list<PyObject*> args) {
    return Ref::steal(PyObject_Vectorcall(f, const_cast<PyObject**>(args.begin()), args.size(), nullptr));
}

// Appends the keyword values to a vectorcall argument array and answers the
// tuple of their names.
static Ref append_keywords(std::vector<PyObject*>& all, KwArgs kwargs) {
    // The tuple takes new references to the names, since cached_name lends them; the values pushed
    // into `all` stay borrowed from the caller.
    Ref names = Ref::steal(PyTuple_New((Py_ssize_t)kwargs.size()));
    Py_ssize_t i = 0;
    for (auto& [k, v] : kwargs) {
        PyObject* key = cached_name(k);
        Py_INCREF(key);
        PyTuple_SET_ITEM(names.get(), i++, key);
        all.push_back(v);
    }
    return names;
}

Ref call(PyObject* f, std::initializer_list<PyObject*> args, KwArgs kwargs) {
    std::vector<PyObject*> all(args.begin(), args.end());
    Ref names = append_keywords(all, kwargs);
    // The positional count excludes the keyword values that follow in the same array; with no
    // keywords a null name tuple is passed.
    return Ref::steal(PyObject_Vectorcall(f, all.data(), args.size(), kwargs.size() ? names.get() : nullptr));
}

// Method calls go through PyObject_VectorcallMethod: no bound method object
// for functions (native ones included), and the type's method cache hits.
Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args) {
    // One receiver plus up to 7 arguments fit in the stack array; more fall back to the vector.
    PyObject* stack[8];
    std::vector<PyObject*> big;
    PyObject** all = stack;
    size_t n = args.size() + 1;
    if (n > 8) {
        big.resize(n);
        all = big.data();
    }
    all[0] = o;
    std::copy(args.begin(), args.end(), all + 1);
    return Ref::steal(PyObject_VectorcallMethod(cached_name(name), all, n | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args, KwArgs kwargs) {
    std::vector<PyObject*> all;
    all.reserve(1 + args.size() + kwargs.size());
    all.push_back(o);
    all.insert(all.end(), args.begin(), args.end());
    Ref names = append_keywords(all, kwargs);
    // The count covers the receiver and the positional arguments only; the keyword values trail
    // after them.
    return Ref::steal(PyObject_VectorcallMethod(cached_name(name), all.data(), (1 + args.size()) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                                kwargs.size() ? names.get() : nullptr));
}

Ref call_object(PyObject* f, PyObject* args_tuple, PyObject* kwargs_dict) {
    // PyObject_Call needs a tuple, so an empty one is made only when none is given.
    Ref empty;
    if (!args_tuple) {
        empty = Ref::steal(PyTuple_New(0));
        args_tuple = empty.get();
    }
    return Ref::steal(PyObject_Call(f, args_tuple, kwargs_dict));
}

Ref new_dict() { return Ref::steal(PyDict_New()); }
Ref new_list(Py_ssize_t n) { return Ref::steal(PyList_New(n)); }

Ref tuple(std::initializer_list<PyObject*> items) {
    Ref t = Ref::steal(PyTuple_New((Py_ssize_t)items.size()));
    Py_ssize_t i = 0;
    for (PyObject* o : items) {
        Py_INCREF(o);
        PyTuple_SET_ITEM(t.get(), i++, o);
    }
    return t;
}

void dict_set(PyObject* d, const char* key, PyObject* v) { check(PyDict_SetItemString(d, key, v)); }
void dict_set(PyObject* d, PyObject* key, PyObject* v) { check(PyDict_SetItem(d, key, v)); }

PyObject* dict_get(PyObject* d, PyObject* key) {
    // A null result alone means the key is absent; a null with an error set means the lookup
    // failed, for instance on an unhashable key.
    PyObject* r = PyDict_GetItemWithError(d, key);
    if (!r && PyErr_Occurred()) throw_pending();
    return r;
}

void list_append(PyObject* l, PyObject* v) { check(PyList_Append(l, v)); }

std::pair<Ref, Ref> unpack_pair(PyObject* item) {
    // An exact 2-tuple is split by borrowing its items, with no iterator.
    if (PyTuple_CheckExact(item) && PyTuple_GET_SIZE(item) == 2)
        return {Ref::borrow(PyTuple_GET_ITEM(item, 0)), Ref::borrow(PyTuple_GET_ITEM(item, 1))};
    PyObject* it = PyObject_GetIter(item);
    if (!it) {
        // The unpacking message replaces the error only when the item is neither an iterator nor a
        // sequence, so a TypeError raised inside a custom __iter__ passes through unchanged.
        if (PyErr_ExceptionMatches(PyExc_TypeError) && !PyIter_Check(item) && !PySequence_Check(item)) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
        }
        throw_pending();
    }
    Ref iter = Ref::steal(it);
    Ref parts[2];
    for (int i = 0; i < 2; ++i) {
        parts[i] = Ref::steal_nullable(PyIter_Next(it));
        if (!parts[i]) {
            if (PyErr_Occurred()) throw_pending();
            // For a one-item iterable the loop fails at i = 1, giving "expected 2, got 1".
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %d)", i);
            throw_pending();
        }
    }
    // A third item is asked for to reject longer iterables, so an iterator is consumed up to three
    // items; an error raised by that third request is thrown too.
    Ref extra = Ref::steal_nullable(PyIter_Next(it));
    if (extra) raise(PyExc_ValueError, "too many values to unpack (expected 2)");
    if (PyErr_Occurred()) throw_pending();
    return {std::move(parts[0]), std::move(parts[1])};
}

Ref to_list(PyObject* iterable) { return Ref::steal(PySequence_List(iterable)); }

Ref import(const char* module) { return Ref::steal(PyImport_ImportModule(module)); }

Ref import_attr(const char* module, const char* name) {
    Ref m = import(module);
    return attr(m.get(), name);
}

bool truth(PyObject* o) {
    // PyObject_IsTrue answers -1 on error, which check sees before the value is read as a bool.
    int r = PyObject_IsTrue(o);
    check(r);
    return r != 0;
}

bool is_instance(PyObject* o, PyObject* cls) {
    int r = PyObject_IsInstance(o, cls);
    check(r);
    return r != 0;
}

bool equal(PyObject* a, PyObject* b) {
    int r = PyObject_RichCompareBool(a, b, Py_EQ);
    check(r);
    return r != 0;
}

bool contains(PyObject* container, PyObject* item) {
    int r = PySequence_Contains(container, item);
    check(r);
    return r != 0;
}

Ref item(PyObject* o, PyObject* key) { return Ref::steal(PyObject_GetItem(o, key)); }

}  // namespace zc
