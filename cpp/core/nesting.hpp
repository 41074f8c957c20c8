// The one depth guard of every native walk into caller data (child cards,
// table cells, document values). Each level counts against the interpreter's
// own recursion budget, so a card that holds itself or a very deep chain
// raises RecursionError as plain Python would, never a C stack overflow.
#pragma once
#include <Python.h>

#include "error.hpp"

namespace zc {

// True when the running thread's C stack has too little room left for one
// more native level. The interpreter's count alone cannot promise that: a
// raised recursion limit (before 3.12 the only bound) lets a native walk,
// whose levels take more stack than Python's, run off the end of it.
bool stack_nearly_full() noexcept;

class NestingGuard {
public:
    // `where` completes the message, e.g. " while listing a box's cards".
    explicit NestingGuard(const char* where) {
        if (stack_nearly_full()) {
            PyErr_Format(PyExc_RecursionError, "maximum recursion depth exceeded%s", where);
            throw_pending();
        }
        if (Py_EnterRecursiveCall(where)) throw_pending();
    }
    ~NestingGuard() {
        if (may_touch_python()) Py_LeaveRecursiveCall();
    }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

// Runs `f()` one level deeper.
template <class F>
decltype(auto) nested(const char* where, F&& f) {
    NestingGuard guard(where);
    return f();
}

}  // namespace zc
