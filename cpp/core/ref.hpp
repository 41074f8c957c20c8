// Owning reference to a Python object, and the small helpers built on it.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "thread_exit.hpp"

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zc {

class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& o) noexcept : p_(o.p_) { Py_XINCREF(p_); }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~Ref() {
        if (p_) drop_reference(p_);
    }
    Ref& operator=(Ref o) noexcept { std::swap(p_, o.p_); return *this; }

    // Takes over a new reference; throws the pending Python error when null.
    static Ref steal(PyObject* p);
    // Takes over a new reference that may be null (no error check).
    static Ref steal_nullable(PyObject* p) noexcept { Ref r; r.p_ = p; return r; }
    static Ref borrow(PyObject* p) noexcept { Py_XINCREF(p); return steal_nullable(p); }

    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { PyObject* p = p_; p_ = nullptr; return p; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept {
        PyObject* p = p_;
        p_ = nullptr;
        if (p) drop_reference(p);
    }

private:
    PyObject* p_ = nullptr;
};

inline Ref none() { return Ref::borrow(Py_None); }
inline Ref boolean(bool b) { return Ref::borrow(b ? Py_True : Py_False); }

// Text and conversions.
Ref str(std::string_view s);
Ref integer(long long v);
std::string utf8(PyObject* text);          // text -> UTF-8 (throws on non-text)
std::string to_text(PyObject* o);          // str(o) as UTF-8, like an f-string
std::string repr_text(PyObject* o);
const char* type_name(PyObject* o) noexcept;  // Py_TYPE(o)->tp_name
Ref interned(const char* s);                // immortal-ish interned text
// Interned str for a C name, cached (borrowed; owned by the cache for the
// life of the process, never released).
PyObject* cached_name(const char* name);

// Attributes. `has_attr` treats AttributeError as absence; other errors throw.
Ref attr(PyObject* o, const char* name);
Ref attr(PyObject* o, PyObject* name);
Ref attr_or_null(PyObject* o, const char* name);  // null when AttributeError
bool has_attr(PyObject* o, const char* name);
void set_attr(PyObject* o, const char* name, PyObject* v);
void set_attr(PyObject* o, PyObject* name, PyObject* v);

// Calls. Keyword lists name the keywords in order.
using KwArgs = std::initializer_list<std::pair<const char*, PyObject*>>;
Ref call(PyObject* f, std::initializer_list<PyObject*> args = {});
Ref call(PyObject* f, std::initializer_list<PyObject*> args, KwArgs kwargs);
Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args = {});
Ref call_method(PyObject* o, const char* name, std::initializer_list<PyObject*> args, KwArgs kwargs);
Ref call_object(PyObject* f, PyObject* args_tuple, PyObject* kwargs_dict);

// Containers.
Ref new_dict();
Ref new_list(Py_ssize_t n = 0);
Ref tuple(std::initializer_list<PyObject*> items);
void dict_set(PyObject* d, const char* key, PyObject* v);
void dict_set(PyObject* d, PyObject* key, PyObject* v);
PyObject* dict_get(PyObject* d, PyObject* key);  // borrowed, null when absent; throws on error
void list_append(PyObject* l, PyObject* v);
// `a, b = item`, for what a caller's items() yields: any iterable of exactly
// two; otherwise the interpreter's own TypeError / ValueError of unpacking.
std::pair<Ref, Ref> unpack_pair(PyObject* item);
Ref to_list(PyObject* iterable);

// Imports.
Ref import(const char* module);
Ref import_attr(const char* module, const char* name);

bool truth(PyObject* o);
bool is_instance(PyObject* o, PyObject* cls);
bool equal(PyObject* a, PyObject* b);
bool contains(PyObject* container, PyObject* item);
Ref item(PyObject* o, PyObject* key);

}  // namespace zc
