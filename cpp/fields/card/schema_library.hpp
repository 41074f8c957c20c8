// dataclasses-jsonschema describes a record class by writing into it: the
// type it resolves for each field goes into the class's `Field.type`, and
// what it works out into caches on the class. That is the library's own
// business, and any call of `json_schema` does the same; but two of its
// calls running at once on the same classes can read each other's half-made
// caches, so card agents drive it one call at a time.
#pragma once
#include "card.hpp"

namespace zcard {

// Held while a card agent's record is worked out and described. A thread
// waiting for it lets the others run; the thread holding it may take it
// again (a `json_schema` override that makes an agent itself).
class SchemaLibraryTurn {
public:
    SchemaLibraryTurn();
    ~SchemaLibraryTurn();
    SchemaLibraryTurn(const SchemaLibraryTurn&) = delete;
    SchemaLibraryTurn& operator=(const SchemaLibraryTurn&) = delete;
};

// `json_schema(embeddable=False)` of `record_type`, called while holding a
// SchemaLibraryTurn.
zc::Ref record_schema(PyObject* record_type);

// `json_schema(embeddable=True)` of `record_type`: its definition and those
// of the records it names, as the library writes them into another record's
// schema. Called while holding a SchemaLibraryTurn.
zc::Ref record_definitions(PyObject* record_type);

}  // namespace zcard
