// One card agent at a time drives the schema library.
#include "schema_library.hpp"

#include <mutex>

namespace zcard {

using namespace zc;

namespace {

// Shared by every import of the card module: the library is one.
std::recursive_mutex& library_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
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
    std::recursive_mutex& mutex = library_mutex();
    if (mutex.try_lock()) return;
    // Another thread describes: wait without the GIL, which it may need.
    Py_BEGIN_ALLOW_THREADS
    mutex.lock();
    Py_END_ALLOW_THREADS
}

SchemaLibraryTurn::~SchemaLibraryTurn() { library_mutex().unlock(); }

Ref record_schema(PyObject* record_type) {
    Ref schema;
    try {
        schema = call_method(record_type, "json_schema", {}, {{"embeddable", Py_False}});
    } catch (const PyError&) {
        forget_field_types();
        throw;
    }
    forget_field_types();
    return schema;
}

}  // namespace zcard
