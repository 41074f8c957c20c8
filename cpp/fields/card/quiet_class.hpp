// Classes made for one call, which must not be seen by the hooks that
// making a class normally runs.
#pragma once
#include "card.hpp"

namespace zcard {

// A class made as `type(name, bases, namespace)` makes it, except that no
// hook of its bases or of its metaclass runs: no `__init_subclass__` of a
// base, no `__new__` or `__init__` of a developer's metaclass (only
// ABCMeta's own set-up, which every card class needs). The class's metaclass
// is still the one its bases call for, and its MRO holds `bases` after one
// private empty class.
zc::Ref quiet_class(PyObject* name, PyObject* bases, PyObject* namespace_);

// setattr on a class that bypasses any `__setattr__` of its metaclass.
void set_class_attr(PyObject* cls, PyObject* name, PyObject* value);
void set_class_attr(PyObject* cls, const char* name, PyObject* value);

}  // namespace zcard
