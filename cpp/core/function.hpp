// NativeFunction: a C++ callable that Python treats as a function. It binds
// as a method, carries __name__/__qualname__/__module__/__doc__/__dict__,
// a published __signature__, text __annotations__, __globals__ (the defining
// module's namespace, so text annotations resolve), and a real __code__ whose
// flags mark coroutine functions for inspect, asyncio and the web framework.
#pragma once
#include <functional>
#include <memory>

#include "args.hpp"
#include "coroutine.hpp"

namespace zc {

struct FunctionInfo {
    std::string name;
    std::string qualname;   // defaults to name
    // The defining module: the function holds it (a body may read it through
    // current_module()); gives __module__ and __globals__.
    PyObject* module = nullptr;
    const char* doc = nullptr;   // null: __doc__ is None
    // What the body keeps between calls (any object, or a wrapped
    // ClosureState): held by the function, handed to every call as
    // `Args::closure` and shown to the cyclic GC. A lambda body must not
    // capture Python objects itself: the GC cannot see into it.
    PyObject* closure = nullptr;
};

// C++ state of a closure: `refs` names every Python reference it holds, so
// the Python object wrapping it can show them to the GC and clear them.
struct ClosureState {
    virtual ~ClosureState() = default;
    virtual void refs(const std::function<void(Ref&)>& each) = 0;
};
// Wraps `state` into a Python object (for FunctionInfo::closure, or to keep
// in a coroutine's Args).
Ref wrap_closure(std::unique_ptr<ClosureState> state);
// The state inside an object made by wrap_closure.
ClosureState* closure_state(PyObject* wrapped);
template <class T>
T& closure_as(PyObject* wrapped) {
    return *static_cast<T*>(closure_state(wrapped));
}

// The module of the native function running now (borrowed: that function,
// or the coroutine running its body, holds it); while a module executes, that
// module. Null outside of both. Each import of a module has its own functions,
// so code reading its module through this is right under re-import.
PyObject* current_module() noexcept;
// current_module(), or a RuntimeError when there is none.
PyObject* require_module();

// Makes `module` the current module for its lifetime (null keeps the
// current one).
class ModuleScope {
public:
    explicit ModuleScope(PyObject* module) noexcept;
    ~ModuleScope();
    ModuleScope(const ModuleScope&) = delete;
    ModuleScope& operator=(const ModuleScope&) = delete;

private:
    PyObject* saved_;
};

// The module a native function was defined in (borrowed), or null.
PyObject* function_module(PyObject* fn) noexcept;

using SyncBody = std::function<Ref(Args&)>;
using AsyncBody = std::function<Task(Args)>;

// A function checking its arguments against `params`, then running `body`.
Ref make_function(const FunctionInfo& info, Params params, SyncBody body);
// A coroutine function: arguments are checked when it is called, before the
// coroutine object is returned.
Ref make_async_function(const FunctionInfo& info, Params params, AsyncBody body);

bool is_native_function(PyObject* o) noexcept;
extern PyTypeObject FunctionType;

// Builds a class the way a class statement does: namespace entries in
// class-body order, text annotations, the metaclass derived from the bases.
class ClassBuilder {
public:
    ClassBuilder(const char* name, PyObject* module, const char* doc = nullptr);

    // FunctionInfo for a member called `name` (qualname "Class.name").
    FunctionInfo info(const char* name, const char* doc = nullptr) const;

    ClassBuilder& annotate(const char* name, const char* annotation_text);
    ClassBuilder& attr(const char* name, PyObject* value);
    ClassBuilder& method(const char* name, Params params, SyncBody body, const char* doc = nullptr);
    ClassBuilder& async_method(const char* name, Params params, AsyncBody body, const char* doc = nullptr);
    // `closure`, when given, is what the body keeps between calls (FunctionInfo::closure).
    ClassBuilder& classmethod(const char* name, Params params, SyncBody body, const char* doc = nullptr,
                              PyObject* closure = nullptr);
    ClassBuilder& staticmethod(const char* name, Params params, SyncBody body, const char* doc = nullptr);
    ClassBuilder& property(const char* name, Params params, SyncBody body, const char* doc = nullptr);

    PyObject* namespace_dict() const { return ns_.get(); }
    const std::string& name() const { return name_; }
    // Calls the most derived metaclass of `bases` with (name, bases, namespace).
    Ref build(std::initializer_list<PyObject*> bases);

private:
    std::string name_;
    PyObject* module_;
    Ref ns_;
    Ref annotations_;
};

// Functions on a module.
void add_function(PyObject* module, const char* name, Params params, SyncBody body, const char* doc = nullptr);
// `from <module> import <names>` into `target`.
void import_names(PyObject* target, const char* module, std::initializer_list<const char*> names);
// `import <module>` (bound under its top-level name, or `as_name`).
void import_module_into(PyObject* target, const char* module, const char* as_name = nullptr);

// Leaked (never freed) reference for process-wide constants: avoids running
// Python code from static destructors at exit.
inline PyObject* leak(Ref r) { return r.release(); }

}  // namespace zc
