// Native coroutines: a C++20 coroutine body (`Task`) driven by a Python
// coroutine object, so asyncio and the web framework await it like an
// `async def` function.
//
// In a body, `Ref r = co_await std::move(awaitable);` suspends until the
// awaitable finishes; its exception surfaces as PyError at the co_await,
// carrying the very same exception object. Rules:
//   * take arguments by value (owned), never by reference;
//   * co_await only an rvalue Ref: the awaiter hands it over to the Python
//     object, where the cyclic GC can see it;
//   * never co_await inside a catch handler: save the error, leave, then await.
//   * a local Ref that lives across a co_await is invisible to the cyclic GC;
//     hand it to the frame's Args instead (`PyObject* d = a.keep(...)`).
#pragma once
#include <coroutine>
#include <optional>

#include "args.hpp"

namespace zc {

struct CoroutineObject;

class Task {
public:
    struct promise_type {
        promise_type() noexcept = default;
        // The compiler hands the promise the frame's own copies of the body's
        // parameters: the Args copy is what the coroutine object shows the GC.
        template <class... P>
        explicit promise_type(P&... params) noexcept {
            (capture(params), ...);
        }

        // Frames come from a small recycling pool (every call makes one).
        static void* operator new(std::size_t size);
        static void operator delete(void* p, std::size_t size) noexcept;

        CoroutineObject* owner = nullptr;
        Args* args = nullptr;  // the frame's copy of the bound arguments
        Ref result;
        std::optional<PyError> error;
        // Outcome of the await in progress, set by the driver before resuming.
        Ref await_value;
        std::optional<PyError> await_error;

        Task get_return_object() noexcept { return Task(handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_value(Ref v) noexcept { result = std::move(v); }
        void unhandled_exception();

    private:
        void capture(Args& a) noexcept { args = &a; }
        template <class T>
        void capture(T&) noexcept {}
    };
    using handle = std::coroutine_handle<promise_type>;

    Task(Task&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
    Task(const Task&) = delete;
    ~Task() { if (h_) h_.destroy(); }
    handle release() noexcept { handle h = h_; h_ = nullptr; return h; }

private:
    explicit Task(handle h) noexcept : h_(h) {}
    handle h_;
};

class Awaiting {
public:
    explicit Awaiting(Ref awaitable) noexcept : awaitable_(std::move(awaitable)) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(Task::handle h);  // runs __await__: not noexcept
    Ref await_resume();

private:
    Ref awaitable_;
    Task::promise_type* promise_ = nullptr;
};

inline Awaiting operator co_await(Ref&& awaitable) noexcept { return Awaiting(std::move(awaitable)); }
Awaiting operator co_await(const Ref&) = delete;
Awaiting operator co_await(Ref&) = delete;

// Wraps a started-but-suspended body into a Python coroutine object.
// `function` (may be null) is kept alive for as long as the coroutine, and
// gives it its __name__ and __qualname__.
Ref make_coroutine(Task task, PyObject* function, PyObject* name, PyObject* qualname);

// The coroutine type; ready after init_core().
extern PyTypeObject CoroutineType;

}  // namespace zc
