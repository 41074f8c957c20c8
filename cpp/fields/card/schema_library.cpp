// One card agent at a time drives the schema library.
#include "schema_library.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

namespace zcard {

using namespace zc;

namespace {

// A recursive turn whose holder and depth are its own, so that a forked
// child gets it back as Python gets its locks back: free, unless the thread
// that forked held it (it lives on in the child, under the same id). The
// mutex below guards the holder and depth only, never developer code.
struct Turn {
    alignas(std::mutex) unsigned char mutex_storage[sizeof(std::mutex)];
    alignas(std::condition_variable) unsigned char freed_storage[sizeof(std::condition_variable)];
    std::thread::id holder;
    unsigned depth = 0;

    Turn() { make_fresh(); }
    std::mutex& mutex() { return *std::launder(reinterpret_cast<std::mutex*>(mutex_storage)); }
    std::condition_variable& freed() {
        return *std::launder(reinterpret_cast<std::condition_variable*>(freed_storage));
    }
    // New synchronisation objects over the old ones, never destroyed: in a
    // forked child the old ones may be held or waited on by threads that do
    // not exist there.
    void make_fresh() {
        new (mutex_storage) std::mutex;
        new (freed_storage) std::condition_variable;
    }

    // Takes the turn when it is free or already ours.
    bool try_take(std::thread::id me) {
        std::lock_guard<std::mutex> lock(mutex());
        if (depth && holder != me) return false;
        holder = me;
        ++depth;
        return true;
    }
    void take(std::thread::id me) {
        std::unique_lock<std::mutex> lock(mutex());
        freed().wait(lock, [&] { return depth == 0; });
        holder = me;
        depth = 1;
    }
    void give_back() {
        {
            std::lock_guard<std::mutex> lock(mutex());
            if (--depth) return;
            holder = std::thread::id();
        }
        freed().notify_one();
    }
};

// Shared by every import of the card module: the library is one. Published
// once, never destroyed (a thread may hold it at exit). No function-local
// static: its one-time guard, held by a thread that a fork leaves behind,
// would keep the child waiting for good.
std::atomic<Turn*> the_turn{nullptr};

// Runs in the child right after fork(), in the thread that forked.
void turn_after_fork_in_child() {
    Turn* turn = the_turn.load(std::memory_order_acquire);
    if (!turn) return;
    turn->make_fresh();
    if (turn->holder != std::this_thread::get_id()) {
        turn->holder = std::thread::id();
        turn->depth = 0;
    }
}

Turn& library_turn() {
    if (Turn* turn = the_turn.load(std::memory_order_acquire)) return *turn;
    // The handler first, so that every child forked once the turn exists
    // runs it. A child forked in between sets up again, and runs the
    // handler twice, which changes nothing.
    pthread_atfork(nullptr, nullptr, turn_after_fork_in_child);
    Turn* fresh = new Turn;
    Turn* published = nullptr;
    if (!the_turn.compare_exchange_strong(published, fresh, std::memory_order_acq_rel)) {
        delete fresh;
        return *published;
    }
    return *fresh;
}

// The library remembers the arguments of every field type it has read, with
// no bound, so the classes an agent's record is made of (new on every call)
// would stay alive for good. The memo is a pure function's: emptying it
// changes no answer, also for a thread using it meanwhile.
void forget_field_types() {
    Ref library = import("dataclasses_jsonschema");
    Ref memo = attr_or_null(library.get(), "get_field_args");
    if (memo && has_attr(memo.get(), "cache_clear")) call_method(memo.get(), "cache_clear", {});
}

}  // namespace

SchemaLibraryTurn::SchemaLibraryTurn() {
    Turn& turn = library_turn();
    std::thread::id me = std::this_thread::get_id();
    if (turn.try_take(me)) return;
    // Another thread describes: wait without the GIL, which it may need.
    PyThreadState* saved = PyEval_SaveThread();
    turn.take(me);
    // Ended at exit on the way back to the GIL (thread_exit.hpp): the turn
    // goes on, given back as the unwind passes.
    struct GiveBackUnlessBack {
        Turn& turn;
        bool back = false;
        ~GiveBackUnlessBack() {
            if (!back) turn.give_back();
        }
    } leaving{turn};
    PyEval_RestoreThread(saved);
    leaving.back = true;
}

SchemaLibraryTurn::~SchemaLibraryTurn() { library_turn().give_back(); }

namespace {

Ref described(PyObject* record_type, PyObject* embeddable) {
    Ref schema;
    with_cleanup([&] { schema = call_method(record_type, "json_schema", {}, {{"embeddable", embeddable}}); },
                 forget_field_types);
    return schema;
}

}  // namespace

Ref record_schema(PyObject* record_type) { return described(record_type, Py_False); }

Ref record_definitions(PyObject* record_type) { return described(record_type, Py_True); }

}  // namespace zcard
