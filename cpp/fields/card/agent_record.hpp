// The record type a card agent answers with (used by Card.as_agent).
#pragma once
#include <vector>

#include "card.hpp"

namespace zcard {

struct AgentRecord {
    zc::Ref type;  // the output record type
    // The caller's record classes the schema walk may reach, `cls` among them.
    std::vector<zc::Ref> reached;
};

// `cls` itself when none of its fields holds a card and none is a messaging
// setting; otherwise a new record class on Card, in `cls`'s module, whose
// fields are those of `cls` with every card in their types made `sub_task`
// and the messaging settings left out. A record class reached through a
// field type that holds a card somewhere is replaced in the same way by a
// sub-task form of the same name, whose instances turn back into that class
// once the model's answer is read. No existing class is changed.
AgentRecord agent_output_type(PyObject* cls, PyObject* sub_task);

// Field types of record classes (and their record bases) as they are now,
// with the schema caches dataclasses-jsonschema keeps on them. That library
// writes the types it resolves into the fields of every class it describes
// and fills its caches; `restore` puts all of it back.
class FieldTypesSnapshot {
public:
    explicit FieldTypesSnapshot(const std::vector<zc::Ref>& classes);
    void restore() const;

private:
    zc::Ref fields_;  // list of dataclasses.Field
    zc::Ref types_;   // list of their types, in the same order
    zc::Ref caches_;  // list of (cache dict, copy of it)
};

}  // namespace zcard
