// The walk that builds a card's document natively from the per-type plans,
// and the public entry points; the line between the native path and
// dataclasses-json is described in document.hpp.
//
// The walk only reads until it meets a value whose conversion runs the
// caller's code (copying, dataclasses-json itself, hashing a key of a class
// of the caller's). Before the first such call it settles the depth question
// with a read-only scan of the whole card, so a tree that needs the library
// (deeper than a quarter of the recursion limit, or deeper than the
// interpreter's own guard allows here) is handed over before anything ran,
// and the library runs everything exactly once.
#include <cstdint>
#include <optional>
#include <utility>

#include "document.hpp"
#include "document_internal.hpp"
#include "error.hpp"
#include "nesting.hpp"

namespace zc::document_internal {

namespace {

uint64_t g_walks = 0;

struct Walk {
    Library* lib;
    uint64_t serial = ++g_walks;
    PyObject* root = nullptr;              // the card (the caller holds it)
    const TypeInfo* root_info = nullptr;
    int depth = 0;
    int limit = 0;
    bool too_deep = false;  // unwinding to hand the whole card to the library
    bool settled = false;   // the depth is proven: the caller's code may run
    // Calls into the caller's code so far, and the count when the shared
    // state below was last read (each such call may have changed it).
    uint64_t callouts = 1, fresh_at = 0;
    unsigned long long token = 0;  // the ABC registry state
    bool library_only = false;     // the library's conversion is not the standard one (library_standard)

    Moment now() const { return Moment{serial, callouts}; }
};

// Reads again what the caller's code may have changed: the ABC registry,
// dataclasses-json's global maps and the deepcopy it calls.
bool refresh(Walk& w) {
    Library* lib = w.lib;
    w.fresh_at = w.callouts;
    if (!read_token(lib, &w.token)) return false;
    if (w.token != lib->builtins_token) {
        lib->builtins_plain = builtins_plain(lib);
        lib->builtins_token = w.token;
    }
    int standard = library_standard(lib);
    if (standard < 0) return false;
    w.library_only = !standard;
    return true;
}

// One level of nesting, counted against the quarter of the recursion limit
// and through the interpreter's own guard. Before the depth is settled an
// excess only marks the walk too deep (the library then decides); after,
// it is the RecursionError the library would meet.
class Level {
public:
    explicit Level(Walk& w) : w_(w) {
        if (++w_.depth > w_.limit) {
            refuse(nullptr);
            return;
        }
        try {
            guard_.emplace(" while building a card document");
        } catch (const PyError& e) {
            refuse(&e);
            return;
        }
        ok_ = true;
    }
    ~Level() { --w_.depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool ok() const { return ok_; }

private:
    void refuse(const PyError* e) {
        if (!w_.settled) {
            w_.too_deep = true;
        } else if (e) {
            e->restore();
        } else {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while building a card document");
        }
    }
    Walk& w_;
    std::optional<NestingGuard> guard_;
    bool ok_ = false;
};

bool builtin_atom(PyTypeObject* t) {
    return t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type ||
           t == Py_TYPE(Py_None);
}

// How the walk treats `v`, with its plan when it has one.
Kind kind_of(Walk& w, PyObject* v, InfoPtr& info) {
    PyTypeObject* t = Py_TYPE(v);
    if (w.lib->builtins_plain) {
        if (builtin_atom(t)) return Kind::Atom;
        if (t == &PyList_Type || t == &PyTuple_Type) return Kind::List;
        if (t == &PyDict_Type) return Kind::Dict;
    }
    info = info_for(w.lib, t, w.token, w.now());
    if (info->kind == Kind::Record && !(info->native && instance_plain(w.lib, v, *info))) return Kind::Library;
    return info->kind;
}

// ---- the depth scan: reads only

bool fits(Walk& w, PyObject* v, int depth);

bool fits_record(Walk& w, PyObject* v, const TypeInfo& info, int depth) {
    for (const Field& f : info.fields) {
        PyObject* raw = PyObject_GetAttr(v, f.name.get());
        if (!raw) {
            PyErr_Clear();  // the conversion meets this failure in its turn
            continue;
        }
        bool ok = fits(w, raw, depth);
        Py_DECREF(raw);
        if (!ok) return false;
    }
    return true;
}

// The native levels below `v` (itself `depth` levels down) stay within the
// limit and the interpreter's guard.
bool fits(Walk& w, PyObject* v, int depth) {
    InfoPtr info;
    Kind kind = kind_of(w, v, info);
    if (kind != Kind::List && kind != Kind::Set && kind != Kind::Dict && kind != Kind::Record) return true;
    if (depth + 1 > w.limit) return false;
    try {
        NestingGuard guard(" while building a card document");
        switch (kind) {
            case Kind::List:
                if (PyTuple_CheckExact(v)) {
                    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i)
                        if (!fits(w, PyTuple_GET_ITEM(v, i), depth + 1)) return false;
                    return true;
                }
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
                    Ref item = Ref::borrow(PyList_GET_ITEM(v, i));
                    if (!fits(w, item.get(), depth + 1)) return false;
                }
                return true;
            case Kind::Set: {
                Ref it = Ref::steal_nullable(PyObject_GetIter(v));
                if (!it) {
                    PyErr_Clear();
                    return true;
                }
                while (Ref item = Ref::steal_nullable(PyIter_Next(it.get())))
                    if (!fits(w, item.get(), depth + 1)) return false;
                PyErr_Clear();
                return true;
            }
            case Kind::Dict: {
                Py_ssize_t pos = 0;
                PyObject *k, *val;
                while (PyDict_Next(v, &pos, &k, &val)) {
                    Ref key = Ref::borrow(k), value = Ref::borrow(val);
                    if (!fits(w, key.get(), depth + 1) || !fits(w, value.get(), depth + 1)) return false;
                }
                return true;
            }
            default:
                return fits_record(w, v, *info, depth + 1);
        }
    } catch (const PyError&) {
        return false;  // the interpreter's guard: too deep from here
    }
}

// Called before the caller's code first runs: false (nothing set) when the
// card must go to the library as a whole.
bool settle(Walk& w) {
    if (w.settled) return true;
    if (!fits_record(w, w.root, *w.root_info, 1)) {
        w.too_deep = true;
        return false;
    }
    w.settled = true;
    return true;
}

// Runs `f(v)`, code of the caller's that may change anything read so far.
PyObject* callout(Walk& w, PyObject* f, PyObject* v) {
    if (!settle(w)) return nullptr;
    PyObject* r = PyObject_CallOneArg(f, v);
    ++w.callouts;
    return r;
}

PyObject* convert(Walk& w, PyObject* v);

// What dataclasses-json does at the end of a record, for a record whose plan
// stopped holding while its values were converted: `out` holds them under
// the planned keys.
PyObject* finish_in_library(Walk& w, PyObject* v, const TypeInfo& info, PyObject* out) {
    Library* lib = w.lib;
    Ref kvs = Ref::steal_nullable(PyDict_New());
    if (!kvs) return nullptr;
    for (const Field& f : info.fields) {
        PyObject* value = PyDict_GetItemWithError(out, f.key.get());
        if (!value || PyDict_SetItem(kvs.get(), f.name.get(), value) < 0) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, f.key.get());
            return nullptr;
        }
    }
    PyObject* args[] = {v, kvs.get(), lib->n_to};
    Ref handled = Ref::steal_nullable(PyObject_Vectorcall(lib->undefined, args, 3, nullptr));
    ++w.callouts;
    if (!handled) return nullptr;
    Ref copied = Ref::steal_nullable(PyObject_CallOneArg((PyObject*)&PyDict_Type, handled.get()));
    ++w.callouts;
    if (!copied) return nullptr;
    Ref overrides = Ref::steal_nullable(PyObject_CallOneArg(lib->overrides, v));
    ++w.callouts;
    if (!overrides) return nullptr;
    PyObject* r = PyObject_CallFunctionObjArgs(lib->encode, copied.get(), overrides.get(), nullptr);
    ++w.callouts;
    return r;
}

// The plan `info` still holds for `v` after the caller's code ran.
bool still_native(Walk& w, PyObject* v, PyTypeObject* t, const TypeInfo& info) {
    if (Py_TYPE(v) != t || !info.tag || type_tag(t) != info.tag) return false;
    if (w.callouts != w.fresh_at && !refresh(w)) return false;
    return !w.library_only && plan_holds(w.lib, t, info) && instance_plain(w.lib, v, info);
}

PyObject* convert_record(Walk& w, PyObject* v, const TypeInfo& info) {
    Level level(w);
    if (!level.ok()) return nullptr;
    PyTypeObject* t = Py_TYPE(v);
    uint64_t before = w.callouts;
    Ref out = Ref::steal_nullable(PyDict_New());
    if (!out) return nullptr;
    for (const Field& f : info.fields) {
        Ref raw = Ref::steal_nullable(PyObject_GetAttr(v, f.name.get()));
        if (!raw) return nullptr;
        Ref c = Ref::steal_nullable(convert(w, raw.get()));
        if (!c || PyDict_SetItem(out.get(), f.key.get(), c.get()) < 0) return nullptr;
    }
    // dataclasses-json reads the record's configuration again once its
    // values are converted; the caller's code may have changed it meanwhile.
    if (w.callouts != before) {
        if (!still_native(w, v, t, info)) {
            if (PyErr_Occurred()) return nullptr;
            return finish_in_library(w, v, info, out.get());
        }
    }
    return out.release();
}

PyObject* convert_list(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    if (PyTuple_CheckExact(v)) {
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        PyObject* out = PyList_New(n);
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* c = convert(w, PyTuple_GET_ITEM(v, i));
            if (!c) {
                Py_DECREF(out);
                return nullptr;
            }
            PyList_SET_ITEM(out, i, c);
        }
        return out;
    }
    // As the list iterator does: the size is read again at every step.
    PyObject* out = PyList_New(0);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
        PyObject* item = PyList_GET_ITEM(v, i);
        Py_INCREF(item);
        PyObject* c = convert(w, item);
        Py_DECREF(item);
        if (!c || PyList_Append(out, c) < 0) {
            Py_XDECREF(c);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(c);
    }
    return out;
}

PyObject* convert_iterable(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    PyObject* it = PyObject_GetIter(v);
    if (!it) return nullptr;
    PyObject* out = PyList_New(0);
    if (!out) {
        Py_DECREF(it);
        return nullptr;
    }
    while (PyObject* item = PyIter_Next(it)) {
        PyObject* c = convert(w, item);
        Py_DECREF(item);
        if (!c || PyList_Append(out, c) < 0) {
            Py_XDECREF(c);
            Py_DECREF(out);
            Py_DECREF(it);
            return nullptr;
        }
        Py_DECREF(c);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

// As dataclasses-json's `dict(... for k, v in obj.items())`: the items
// iterator refuses a dictionary whose size changed, and one that yields more
// items than it held when the iteration began (keys replaced under it).
PyObject* convert_dict(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    Ref out = Ref::steal_nullable(PyDict_New());
    if (!out) return nullptr;
    const Py_ssize_t size = PyDict_GET_SIZE(v);
    Py_ssize_t left = size;
    Py_ssize_t pos = 0;
    PyObject *k, *val;
    for (;;) {
        if (PyDict_GET_SIZE(v) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
        if (!PyDict_Next(v, &pos, &k, &val)) break;
        if (left == 0) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
            return nullptr;
        }
        --left;
        Ref key = Ref::borrow(k), value = Ref::borrow(val);
        Ref ck = Ref::steal_nullable(convert(w, key.get()));
        if (!ck) return nullptr;
        Ref cv = Ref::steal_nullable(convert(w, value.get()));
        if (!cv) return nullptr;
        // Hashing a key of the caller's class runs its code.
        bool plain_key = builtin_atom(Py_TYPE(ck.get()));
        if (!plain_key && !settle(w)) return nullptr;
        int rc = PyDict_SetItem(out.get(), ck.get(), cv.get());
        if (!plain_key) ++w.callouts;
        if (rc < 0) return nullptr;
    }
    return out.release();
}

PyObject* convert(Walk& w, PyObject* v) {
    if (w.callouts != w.fresh_at && !refresh(w)) return nullptr;
    if (w.library_only) return callout(w, w.lib->asdict, v);
    InfoPtr info;
    switch (kind_of(w, v, info)) {
        case Kind::Atom:
            Py_INCREF(v);
            return v;
        case Kind::List:
            return convert_list(w, v);
        case Kind::Set:
            return convert_iterable(w, v);
        case Kind::Dict:
            return convert_dict(w, v);
        case Kind::Record:
            return convert_record(w, v, *info);
        case Kind::Deepcopy:
            return callout(w, w.lib->deepcopy, v);  // the one refresh found in place
        case Kind::Library:
            break;
    }
    return callout(w, w.lib->asdict, v);
}

// The card's own plan when its conversion is the standard one; null when
// `to_dict()` must answer. Reads the shared state the walk starts from.
InfoPtr standard_plan(Walk& w, PyObject* card) {
    Library* lib = w.lib;
    Ref cls = attr(card, lib->n_class);
    if (cls.get() != (PyObject*)Py_TYPE(card)) return nullptr;
    if (!refresh(w)) throw_pending();
    if (w.library_only) return nullptr;
    InfoPtr info = info_for(lib, Py_TYPE(card), w.token, w.now());
    if (info->kind != Kind::Record || !info->native || !instance_plain(lib, card, *info)) return nullptr;
    Ref to_dict = attr(card, lib->n_to_dict);
    if (!PyMethod_Check(to_dict.get()) || PyMethod_GET_FUNCTION(to_dict.get()) != lib->mixin_to_dict ||
        PyMethod_GET_SELF(to_dict.get()) != card)
        return nullptr;
    return info;
}

// Builds the record natively; empty when the tree needs the library (the
// caller then asks it, and nothing of the caller's has run yet).
Ref native_record(Walk& w, PyObject* card, const TypeInfo& info) {
    w.root = card;
    w.root_info = &info;
    w.limit = Py_GetRecursionLimit() / 4;
    PyObject* r = convert_record(w, card, info);
    if (!r) {
        if (w.too_deep && !PyErr_Occurred()) return Ref();
        throw_pending();
    }
    return Ref::steal(r);
}

}  // namespace

}  // namespace zc::document_internal

namespace zc {

using namespace document_internal;

Ref record_conversion(PyObject* card) {
    Walk w{library()};
    if (InfoPtr info = standard_plan(w, card)) {
        if (Ref r = native_record(w, card, *info)) return r;
    }
    return call_method(card, "to_dict");
}

Ref card_document(PyObject* card) {
    Walk w{library()};
    InfoPtr info = standard_plan(w, card);
    Ref data;
    if (info) {
        if (!info->card_tag) raise_bare(PyExc_StopIteration);
        data = native_record(w, card, *info);
    }
    Ref tag;
    if (info) {
        tag = info->card_tag;
    } else {
        // The general path, read through the card's __class__.
        Library* lib = w.lib;
        Ref cls = attr(card, lib->n_class);
        Ref mro = attr(cls.get(), lib->n_mro);
        Ref it = Ref::steal(PyObject_GetIter(mro.get()));
        while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref d = attr(c.get(), lib->n_dict);
            if (contains(d.get(), lib->n_dataclass_fields)) {
                tag = attr(c.get(), "__name__");
                break;
            }
        }
        if (PyErr_Occurred()) throw_pending();
        if (!tag) raise_bare(PyExc_StopIteration);
    }
    if (!data) data = call_method(card, "to_dict");
    Ref doc = Ref::steal(PyDict_New());
    check(PyDict_SetItem(doc.get(), w.lib->n_card, tag.get()));
    check(PyDict_SetItem(doc.get(), w.lib->n_data, data.get()));
    return doc;
}

}  // namespace zc
