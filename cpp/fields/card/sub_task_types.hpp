// An agent does not build nested cards itself: every card inside a field's
// type becomes a sub-task that a further agent run can fill in.
#pragma once
#include <unordered_map>
#include <vector>

#include "annotation_scopes.hpp"

namespace zcard {

// What a walk through a field type met.
struct Met {
    bool card = false;    // a card, made a sub-task
    bool record = false;  // a record class, replaced by its sub-task form
};

// Turns every card inside a field type into the sub-task type. "A card" is
// Card itself or a card class that is no record of its own (a record class
// such as a concrete card stays, its schema describes it). Record classes
// listed in `forms` become their sub-task forms; the others met are listed in
// `reached`, when set. A schema record the library cannot describe (no
// dataclass, and no card) is refused with an error naming the field.
class SubTaskTypes {
public:
    // `card_class` is the class an agent is made of, named in errors.
    SubTaskTypes(PyObject* card_class, PyObject* sub_task);

    std::unordered_map<PyObject*, PyObject*> forms;  // record class -> sub-task form (both held elsewhere)
    std::vector<zc::Ref>* reached = nullptr;

    // convert() on the type of field `name` of `owner`: a forward reference
    // inside it is read in the module that declared the field.
    zc::Ref convert_field(AnnotationScopes& scopes, PyObject* owner, PyObject* name, PyObject* t, Met& met);

    // The type `t` takes in the agent's record, or null when it stays as it
    // is. An `a | b` union comes back as the equal `typing.Union[a, b]`, the
    // form the schema generation reads.
    zc::Ref convert(PyObject* t, Met& met);

private:
    bool is_card(PyObject* t);
    [[noreturn]] void refuse_undescribed(PyObject* t);

    zc::Ref card_class_, card_, mixin_, sub_task_, union_, union_type_, forward_ref_;
    zc::Ref list_of_tasks_, ordered_tasks_;
    AnnotationScopes* scopes_ = nullptr;  // set while a field's type is converted
    PyObject* owner_ = nullptr;           // borrowed from the caller of convert_field
    PyObject* name_ = nullptr;
};

}  // namespace zcard
