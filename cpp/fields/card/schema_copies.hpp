// dataclasses-jsonschema writes what it works out into the classes it
// describes: the resolved type of every field, and caches on each class.
// Other threads read those classes at any moment (a web framework runs
// synchronous endpoints in a thread pool), so a change put back afterwards is
// still a change they see. The library is therefore only ever handed copies
// made for one call, which nobody else can reach.
#pragma once
#include "card.hpp"

namespace zcard {

// `json_schema(embeddable=False)` of `record_type`, made on new copies of it
// and of every record class its schema describes: the same schema the class
// itself gives on its first description, and no class of the caller's, the
// card package's or the sub-task type's is changed, not even for a moment.
zc::Ref record_schema(PyObject* record_type);

}  // namespace zcard
