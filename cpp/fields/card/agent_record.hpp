// The record type a card agent answers with (used by Card.as_agent).
#pragma once
#include "card.hpp"

namespace zcard {

// `cls` itself when none of its fields holds a card and none is a messaging
// setting; otherwise a new record class on Card, in `cls`'s module, whose
// fields are those of `cls` with every card in their types made
// `sub_task` and the messaging settings left out. `cls` is not changed.
zc::Ref agent_output_type(PyObject* cls, PyObject* sub_task);

// Field types of a record class as they are now. dataclasses-jsonschema writes
// the types it resolves into the fields of the class it describes; `restore`
// puts the declared ones back.
class FieldTypesSnapshot {
public:
    explicit FieldTypesSnapshot(PyObject* cls);
    void restore() const;

private:
    zc::Ref fields_;  // tuple of dataclasses.Field
    zc::Ref types_;   // tuple of their types, in the same order
};

}  // namespace zcard
