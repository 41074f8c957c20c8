// Methods that use zero-argument super() find their class through a
// `__class__` cell. A copy of a class must give its methods a cell of its own.
#pragma once
#include "card.hpp"

namespace zcard {

// `value` (a function, or a classmethod, staticmethod or property around
// functions) with every `__class__` cell holding `cls` made to hold `copy`,
// as a new object; null when nothing in it refers to `cls` that way.
zc::Ref rebound_to_copy(PyObject* value, PyObject* cls, PyObject* copy);

}  // namespace zcard
