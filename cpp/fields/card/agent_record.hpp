// The record type a card agent answers with (used by Card.as_agent).
#pragma once
#include "card.hpp"

namespace zcard {

// `cls` itself when none of its fields holds a card and none is a messaging
// setting; otherwise a new record class on Card, in `cls`'s module, whose
// fields are those of `cls` with every card in their types made `sub_task`
// and the messaging settings left out. A record class reached through a
// field type that holds a card somewhere is replaced in the same way by a
// sub-task form of the same name, whose instances turn back into that class
// once the model's answer is read. No existing class is changed.
// `code_cache` is the dict of compiled annotation texts kept between calls.
//
// A field the agent cannot answer (a card the library does not see, a
// default it cannot write) is refused naming the card and the field before
// any class is made; a default factory's value is known only once the
// library runs it, and is named when it fails there. Called while holding a
// SchemaLibraryTurn.
struct AgentRecord {
    zc::Ref type;
    zc::Ref schema_text;  // its schema as JSON, indented by 4, without the docstring
};
AgentRecord agent_record(PyObject* cls, PyObject* sub_task, PyObject* code_cache);

}  // namespace zcard
