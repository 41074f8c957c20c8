/*
 * Turns declared parameter lists into the binding and checking of native calls. The shorthand
 * builders produce Param records; the Params constructor derives counts, variadic positions and
 * interned names from them once. bind then makes an Args holding one value per parameter: a fast
 * path when every parameter arrives by position, otherwise interpreter-style matching of
 * positionals, keywords, defaults and variadics, with declared-type conversion last. Bound value
 * vectors come from a small pool shared by all calls under the GIL and go back to it through
 * recycle_values. signature and annotations publish the same list to inspect.
 */
#include "args.hpp"

#include <cstdio>

namespace zc {

Param req(const char* name, const char* annotation, Check check) {
    Param p;
    p.name = name;
    p.annotation = annotation;
    p.check = check;
    return p;
}

// A default_ that is set is what bind_general treats as "not required"; `optional` only lets None
// pass the declared-type check unchanged.
Param opt(const char* name, PyObject* default_value, const char* annotation, Check check, bool optional) {
    Param p = req(name, annotation, check);
    p.default_ = Ref::borrow(default_value);
    p.optional = optional;
    return p;
}

Param kwonly(Param p) {
    p.kind = Kind::KeywordOnly;
    return p;
}

// With optional set, None returns early from both check_arg and convert_arg, so it passes every
// check, Int, Float and Bool included.
Param nullable(Param p) {
    p.optional = true;
    return p;
}

Param var_args(const char* name, const char* annotation) {
    Param p = req(name, annotation);
    p.kind = Kind::VarPositional;
    return p;
}

Param var_kwargs(const char* name, const char* annotation) {
    Param p = req(name, annotation);
    p.kind = Kind::VarKeyword;
    return p;
}

// The %.200s precision caps each inserted name at 200 bytes, keeping the message bounded;
// throw_pending then raises the error just set.
[[noreturn]] void raise_arg_type(const char* arg, const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", arg,
                 expected, type_name(got));
    throw_pending();
}

[[noreturn]] void raise_expected(const char* expected, PyObject* got) {
    PyErr_Format(PyExc_TypeError, "Expected %s, got %.200s", expected, type_name(got));
    throw_pending();
}

// A number: something int() or float() converts as a number, not by parsing
// text. A subclass of str or bytes that adds __int__ is still text: int()
// and float() would parse it, so it is refused like any text.
static bool is_number(PyObject* value) {
    // Checked before the slots, so a str subclass that defines __int__ is still refused as text.
    if (PyUnicode_Check(value) || PyBytes_Check(value) || PyByteArray_Check(value)) return false;
    PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    // Any one of __index__, __int__ or __float__ is enough to count as a number.
    return nb && (nb->nb_index || nb->nb_int || nb->nb_float);
}

// int() of a number that offers only __float__ (int() itself would refuse it).
static Ref int_of_number(PyObject* value) {
    PyNumberMethods* nb = Py_TYPE(value)->tp_as_number;
    // Only a type with nothing but __float__ reaches the lines below: a value of 2.7 becomes 2.0
    // and then int 2, truncated as int() would truncate it.
    if (nb->nb_index || nb->nb_int) return Ref::steal(PyNumber_Long(value));
    double d = PyFloat_AsDouble(value);
    // -1.0 is also a legitimate result, so only a pending error marks failure.
    if (d == -1.0 && PyErr_Occurred()) throw_pending();
    return Ref::steal(PyLong_FromDouble(d));
}

// Only the exact-type checks refuse here: subclasses of str, list or dict fail too. Int, Float,
// Bool and Any fall through, since convert_arg handles the converting ones.
void check_arg(const char* arg, PyObject* value, Check check, bool optional) {
    if (optional && value == Py_None) return;
    switch (check) {
        case Check::Str:
            if (!PyUnicode_CheckExact(value)) raise_arg_type(arg, "str", value);
            break;
        case Check::List:
            if (!PyList_CheckExact(value)) raise_arg_type(arg, "list", value);
            break;
        case Check::Dict:
            if (!PyDict_CheckExact(value)) raise_arg_type(arg, "dict", value);
            break;
        default:
            break;
    }
}

Ref convert_arg(const char* arg, PyObject* value, Check check, bool optional) {
    if (optional && value == Py_None) return Ref::borrow(value);
    switch (check) {
        // Numbers convert (int(2.5) == 2); text and the rest are refused
        // with the argument's name, not the conversion's own message.
        case Check::Int:
            if (PyLong_CheckExact(value)) return Ref::borrow(value);
            // An int subclass is reduced to an exact int, so True arrives as 1.
            if (PyLong_Check(value)) return Ref::steal(PyNumber_Index(value));
            if (!is_number(value)) raise_arg_type(arg, "int", value);
            return int_of_number(value);
        case Check::Float:
            if (PyFloat_CheckExact(value)) return Ref::borrow(value);
            if (!is_number(value)) raise_arg_type(arg, "float", value);
            // Numbers only: 2 becomes 2.0, while the text "2.5" was refused above instead of
            // parsed.
            return Ref::steal(PyNumber_Float(value));
        case Check::Bool:
            // Never refuses: every object becomes True or False by its truth value, so [] gives
            // False.
            return boolean(truth(value));
        default:
            check_arg(arg, value, check, optional);
            return Ref::borrow(value);
    }
}

Params::Params(std::string func_name, std::vector<Param> params, std::string return_annotation)
    : name_(std::move(func_name)), params_(std::move(params)), return_annotation_(std::move(return_annotation)) {
    for (size_t i = 0; i < params_.size(); ++i) {
        const Param& p = params_[i];
        // Any keyword-only or variadic parameter turns off the positional fast path in bind.
        if (p.kind == Kind::PositionalOrKeyword) ++n_positional_;
        else positional_only_ = false;
        if (p.check != Check::Any) has_checks_ = true;
        // Stored as optional indices, so a variadic parameter at index 0 still tests as present.
        if (p.kind == Kind::VarPositional) var_pos_ = i;
        if (p.kind == Kind::VarKeyword) var_kw_ = i;
        // Interned so keyword matching usually succeeds on identity before a full comparison.
        names_.push_back(interned(p.name.c_str()));
    }
}

static std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        // Two names give "'a' and 'b'"; three give "'a', 'b', and 'c'".
        if (i) out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
        out += "'" + names[i] + "'";
    }
    return out;
}

// Storage of bound-argument vectors, reused from call to call (GIL held).
// Pooled vectors hold no references, so their destructors at exit only
// free memory.
namespace {
// At most 64 spare vectors are kept, and only ones of capacity 16 or less, which bounds the pool's
// memory.
constexpr size_t kPoolSize = 64, kPooledCapacity = 16;
std::vector<Ref> value_pool[kPoolSize];
size_t value_pool_count = 0;

// Fresh (empty) storage for `n` bound values, from the pool when it can.
void take_values(std::vector<Ref>& v, size_t n) {
    // The caller's vector is expected empty; swapping in a pooled one reuses its capacity, and
    // reserve grows it only when n is larger.
    if (value_pool_count) v.swap(value_pool[--value_pool_count]);
    v.reserve(n);
}
}  // namespace

void recycle_values(std::vector<Ref>& values) noexcept {
    if (values.capacity() > kPooledCapacity) return;
    // Dropping the references can run any __del__, which can bind and
    // recycle other vectors: empty a vector of our own, then look at the
    // pool as it is afterwards.
    std::vector<Ref> spare;
    spare.swap(values);
    spare.clear();
    // With the pool full, spare is destroyed at scope end and simply frees its memory.
    if (value_pool_count < kPoolSize) value_pool[value_pool_count++].swap(spare);
}

Args Params::bind(PyObject* const* args, size_t nargs, PyObject* kwnames) const {
    // The common call: every parameter given by position, nothing variadic.
    if (positional_only_ && !kwnames && nargs == params_.size()) return bind_positional(args, nargs);
    return bind_general(args, nargs, kwnames);
}

Args Params::bind_positional(PyObject* const* args, size_t nargs) const {
    Args out;
    take_values(out.values, nargs);
    // Every value is stored first, so conversion below replaces slots in place and a conversion
    // error leaves no partly filled vector.
    for (size_t i = 0; i < nargs; ++i) out.values.push_back(Ref::borrow(args[i]));
    if (has_checks_)
        for (size_t i = 0; i < nargs; ++i) {
            const Param& p = params_[i];
            if (p.check != Check::Any) out.values[i] = convert_arg(p.name.c_str(), args[i], p.check, p.optional);
        }
    return out;
}

Args Params::bind_general(PyObject* const* args, size_t nargs, PyObject* kwnames) const {
    Args out;
    take_values(out.values, params_.size());
    // An empty slot means "not given yet"; the duplicate-keyword and missing-argument checks below
    // rely on that.
    out.values.resize(params_.size());
    // Positional arguments fill the positional-or-keyword parameters in order.
    if (nargs > n_positional_ && !var_pos_) {
        size_t required = 0;
        for (const Param& p : params_)
            if (p.kind == Kind::PositionalOrKeyword && !p.default_) ++required;
        char buf[256];
        if (required == n_positional_)
            snprintf(buf, sizeof buf, "%s() takes %zu positional argument%s but %zu %s given", name_.c_str(),
                     n_positional_, n_positional_ == 1 ? "" : "s", nargs, nargs == 1 ? "was" : "were");
        else
            snprintf(buf, sizeof buf, "%s() takes from %zu to %zu positional arguments but %zu %s given",
                     name_.c_str(), required, n_positional_, nargs, nargs == 1 ? "was" : "were");
        raise(PyExc_TypeError, buf);
    }
    size_t taken = 0;
    // Positionals fill positional-or-keyword slots in declared order; keyword-only slots are
    // skipped, and what remains goes to *args.
    for (size_t i = 0; i < params_.size() && taken < nargs; ++i)
        if (params_[i].kind == Kind::PositionalOrKeyword) out.values[i] = Ref::borrow(args[taken++]);
    if (var_pos_) {
        size_t extra = nargs > taken ? nargs - taken : 0;
        out.varargs = Ref::steal(PyTuple_New((Py_ssize_t)extra));
        for (size_t j = 0; j < extra; ++j) {
            // PyTuple_SET_ITEM steals a reference, so one is added for each item.
            Py_INCREF(args[taken + j]);
            PyTuple_SET_ITEM(out.varargs.get(), (Py_ssize_t)j, args[taken + j]);
        }
    }
    if (var_kw_) out.varkw = new_dict();
    // Keywords.
    Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        // Vectorcall places keyword values after the positional ones, in kwnames order.
        PyObject* value = args[nargs + (size_t)k];
        bool matched = false;
        for (size_t i = 0; i < params_.size(); ++i) {
            const Param& p = params_[i];
            if (p.kind != Kind::PositionalOrKeyword && p.kind != Kind::KeywordOnly) continue;
            if (names_[i].get() != key && !equal(names_[i].get(), key)) continue;
            // The slot was already filled by position or by an earlier keyword, which the
            // interpreter reports the same way.
            if (out.values[i]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", name_.c_str(),
                             p.name.c_str());
                throw_pending();
            }
            out.values[i] = Ref::borrow(value);
            matched = true;
            break;
        }
        if (matched) continue;
        if (var_kw_) {
            dict_set(out.varkw.get(), key, value);
        } else {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", name_.c_str(), key);
            throw_pending();
        }
    }
    // Defaults and missing arguments.
    std::vector<std::string> missing_pos, missing_kw;
    for (size_t i = 0; i < params_.size(); ++i) {
        const Param& p = params_[i];
        if (p.kind == Kind::VarPositional || p.kind == Kind::VarKeyword || out.values[i]) continue;
        if (p.default_) {
            // Defaults fill only slots still empty after positionals and keywords.
            out.values[i] = p.default_;
            continue;
        }
        (p.kind == Kind::KeywordOnly ? missing_kw : missing_pos).push_back(p.name);
    }
    // Missing positional arguments are reported before missing keyword-only ones; only the first
    // non-empty group raises.
    for (auto* missing : {&missing_pos, &missing_kw}) {
        if (missing->empty()) continue;
        const char* what = missing == &missing_pos ? "positional" : "keyword-only";
        PyErr_Format(PyExc_TypeError, "%s() missing %zu required %s argument%s: %s", name_.c_str(), missing->size(),
                     what, missing->size() == 1 ? "" : "s", quoted_list(*missing).c_str());
        throw_pending();
    }
    // Declared types, in parameter order.
    for (size_t i = 0; i < params_.size(); ++i) {
        const Param& p = params_[i];
        if (p.check == Check::Any || !out.values[i]) continue;
        out.values[i] = convert_arg(p.name.c_str(), out.values[i].get(), p.check, p.optional);
    }
    return out;
}

Ref Params::signature() const {
    Ref inspect = import("inspect");
    Ref parameter = attr(inspect.get(), "Parameter");
    Ref empty = attr(parameter.get(), "empty");
    Ref list = new_list();
    // Indexed by Kind's enumerator order, so this table must follow the enum.
    static const char* kinds[] = {"POSITIONAL_OR_KEYWORD", "KEYWORD_ONLY", "VAR_POSITIONAL", "VAR_KEYWORD"};
    for (size_t i = 0; i < params_.size(); ++i) {
        const Param& p = params_[i];
        Ref kind = attr(parameter.get(), kinds[(int)p.kind]);
        // No annotation maps to Parameter.empty; otherwise the annotation's source text is
        // published as a string.
        Ref ann = p.annotation.empty() ? empty : str(p.annotation);
        Ref dflt = p.default_ ? p.default_ : empty;
        Ref one = call(parameter.get(), {names_[i].get(), kind.get()},
                       {{"default", dflt.get()}, {"annotation", ann.get()}});
        list_append(list.get(), one.get());
    }
    Ref sig_cls = attr(inspect.get(), "Signature");
    Ref ret = return_annotation_.empty() ? attr(sig_cls.get(), "empty") : str(return_annotation_);
    return call(sig_cls.get(), {list.get()}, {{"return_annotation", ret.get()}});
}

Ref Params::annotations() const {
    Ref d = new_dict();
    for (size_t i = 0; i < params_.size(); ++i)
        if (!params_[i].annotation.empty()) dict_set(d.get(), names_[i].get(), str(params_[i].annotation).get());
    if (!return_annotation_.empty()) dict_set(d.get(), "return", str(return_annotation_).get());
    return d;
}

}  // namespace zc
