// ISO 8601 text of NumPy date-times that Python's datetime cannot hold.
#pragma once
#include "zindora_core.hpp"

namespace ztable {

// The text of a NumPy datetime64 `value` (not NaT), written by `np`'s own
// formatter with every digit of its unit.
zc::Ref numpy_datetime_text(PyObject* np, PyObject* value);

}  // namespace ztable
