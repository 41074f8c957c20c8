// The model fills in sub-task forms, stand-ins of the caller's record classes
// made for one call; the caller gets the real classes back.
#pragma once
#include "card.hpp"

namespace zcard {

// A `__post_init__` for the record class `record_name`: once the model's
// answer is read into a record, every form inside the fields named in
// `walked` (through lists, tuples and dictionaries) becomes the real class it
// stands for. `forms` maps each form to (real class, tuple of its field names).
zc::Ref forms_to_records_hook(PyObject* record_name, PyObject* walked, PyObject* forms);

}  // namespace zcard
