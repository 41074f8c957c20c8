// The record classes an agent answers with are new classes on Card, made per
// call, so the caller's classes are never touched.
#pragma once
#include "card.hpp"

namespace zcard {

// One field of a new record: (name, type, default part), the field `f`'s
// default, or its factory and metadata, or its metadata alone.
zc::Ref field_spec(PyObject* f, PyObject* name, PyObject* type);

// Whether the field `f` has a default or a default factory.
bool has_default(PyObject* f);

// A new record class on Card named `name`, in `module`, with `specs` as its
// fields and `doc` as its docstring; `walked` names the fields whose values
// may hold sub-task forms, `forms` tells what each form stands for.
zc::Ref make_record(PyObject* name, PyObject* specs, PyObject* module, PyObject* doc, PyObject* walked,
                    PyObject* forms);

}  // namespace zcard
