// The schema library defines the records it names inside an optional, a
// list, a mapping or a union, but not those it names inside a tuple: such a
// `$ref` leads nowhere, and the model is told of a record it cannot read.
#pragma once
#include "card.hpp"

namespace zcard {

// Gives `schema` (a top-level answer of `json_schema`, ours to change) the
// definitions of every record of `known` (a list of classes) that it names
// without defining, as the library itself writes a definition, and those
// that they name in turn. A schema that names nothing undefined stays as it
// is. Called while holding a SchemaLibraryTurn.
void complete_definitions(PyObject* schema, PyObject* known);

}  // namespace zcard
