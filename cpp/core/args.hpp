// Declared parameters of a native function: binding of vectorcall arguments,
// the declared-type checks with their fixed messages, and the published
// `inspect.Signature` (annotations kept as their source text).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"

namespace zc {

// What a declared type enforces on a call.
enum class Check {
    Any,    // not enforced
    Str,    // exactly str
    List,   // exactly list
    Dict,   // exactly dict
    Int,    // numbers converted to int; anything else refused
    Float,  // numbers converted to float; anything else refused
    Bool,   // truth value
};

enum class Kind { PositionalOrKeyword, KeywordOnly, VarPositional, VarKeyword };

struct Param {
    std::string name;
    std::string annotation;  // source text; empty = none
    Check check = Check::Any;
    bool optional = false;   // None accepted by Str/List/Dict checks
    Ref default_;            // empty = required
    Kind kind = Kind::PositionalOrKeyword;
};

// Shorthands for building parameter lists.
Param req(const char* name, const char* annotation = "", Check check = Check::Any);
Param opt(const char* name, PyObject* default_value, const char* annotation = "",
          Check check = Check::Any, bool optional = false);
Param kwonly(Param p);
Param nullable(Param p);  // the declared type also accepts None
Param var_args(const char* name, const char* annotation = "");
Param var_kwargs(const char* name, const char* annotation = "");

// Bound arguments: one owned value per declared parameter (defaults filled
// in), plus the collected *args tuple and **kwargs dict when declared.
// Returns a values vector's storage to the pool Params::bind draws from.
void recycle_values(std::vector<Ref>& values) noexcept;

struct Args {
    Args() = default;
    Args(const Args&) = default;
    Args(Args&&) noexcept = default;
    Args& operator=(const Args&) = default;
    Args& operator=(Args&&) noexcept = default;
    ~Args() {
        // The pool is the GIL holder's; a thread ended at exit has none.
        if (values.capacity() && may_touch_python()) recycle_values(values);
    }

    std::vector<Ref> values;
    Ref varargs;  // tuple, when a VarPositional parameter is declared
    Ref varkw;    // dict, when a VarKeyword parameter is declared
    Ref closure;  // the called function's closure object, when it has one
    // Objects a coroutine body keeps across its suspensions; the coroutine
    // object reports them (with the values above) to the cyclic GC.
    std::vector<Ref> held;
    PyObject* operator[](size_t i) const noexcept { return values[i].get(); }
    size_t size() const noexcept { return values.size(); }
    PyObject* keep(Ref r) {
        held.push_back(std::move(r));
        return held.back().get();
    }
};

class Params {
public:
    Params() = default;
    Params(std::string func_name, std::vector<Param> params, std::string return_annotation = "");

    // Binds and checks; raises the interpreter-style TypeError on misuse.
    Args bind(PyObject* const* args, size_t nargs, PyObject* kwnames) const;

    // `inspect.Signature` with text annotations, and the `__annotations__` dict.
    Ref signature() const;
    Ref annotations() const;

    const std::string& func_name() const { return name_; }
    const std::vector<Param>& params() const { return params_; }

private:
    Args bind_positional(PyObject* const* args, size_t nargs) const;
    Args bind_general(PyObject* const* args, size_t nargs, PyObject* kwnames) const;

    std::string name_;
    std::vector<Param> params_;
    std::string return_annotation_;
    size_t n_positional_ = 0;  // positional-or-keyword parameters
    bool positional_only_ = true;  // no keyword-only or variadic parameters
    bool has_checks_ = false;      // some parameter has a declared-type check
    std::optional<size_t> var_pos_, var_kw_;
    std::vector<Ref> names_;   // interned parameter names
};

// The declared-type checks, usable on their own.
// "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)"
[[noreturn]] void raise_arg_type(const char* arg, const char* expected, PyObject* got);
void check_arg(const char* arg, PyObject* value, Check check, bool optional);
Ref convert_arg(const char* arg, PyObject* value, Check check, bool optional);
// "Expected %s, got %.200s"
[[noreturn]] void raise_expected(const char* expected, PyObject* got);

}  // namespace zc
