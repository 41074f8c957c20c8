// An agent does not build nested cards itself: every card inside a field's
// type becomes a sub-task that a further agent run can fill in.
#pragma once
#include <unordered_map>
#include <vector>

#include "annotation_scopes.hpp"

namespace zcard {

// What a walk through a field type met.
struct Met {
    bool card = false;       // a card, made a sub-task
    bool record = false;     // a record class, replaced by its sub-task form
    bool unwrapped = false;  // a NewType of a record or card, replaced by what it stands for
    bool schema = false;     // a schema record, which the library names by a reference
    bool self_named = false; // a type alias met again inside itself

    // Whether the type takes another form in the agent's record.
    bool changed() const { return card || record || unwrapped; }
    void add(const Met& o) {
        card = card || o.card;
        record = record || o.record;
        unwrapped = unwrapped || o.unwrapped;
        schema = schema || o.schema;
        self_named = self_named || o.self_named;
    }
};

// Turns every card inside a field type into the sub-task type. "A card" is
// Card itself or a card class that is no record of its own (a record class
// such as a concrete card stays, its schema describes it). Record classes
// listed in `forms` become their sub-task forms; the others met are listed in
// `reached`, when set. A schema record the library cannot describe (no
// dataclass, and no card) is refused with an error naming the field.
//
// Wrappers are seen through. The schema library describes a NewType and
// `Final[...]` as what they wrap but never defines a record it reaches that
// way: one leading to a record or a card is replaced by its converted inner
// type. It describes `Annotated[...]`, a `type` alias and a generic card or
// record given its arguments (`GBox[int]`) as `{}`: one whose kind takes
// another form is replaced by that form, as the plain kind would be. A
// frozen set holding a card, which it describes as `{}` too, becomes a set.
//
// Some arguments the library never reads: those of a generic class that is
// no record, of a generic record (its fields name its type parameters, which
// it describes as `{}`), of `Type[...]` (a class, which no answer can be)
// and the bound and constraints of a type parameter. A card among them is
// refused; the records met there are listed by `take_hidden` as well. So is
// a `type` alias whose value does not evaluate.
// A record class met among arguments the library does not read, and the
// type whose arguments they are.
struct Hidden {
    zc::Ref cls, wrapper;
};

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

    // The record classes the last convert_field met among arguments the
    // library does not read (also listed in `reached`).
    std::vector<Hidden> take_hidden() { return std::move(hidden_); }

    // Refuses the field `name` of `owner`, of type `t`, whose record
    // `h.cls` holds a card but is reached among such arguments.
    [[noreturn]] void refuse_hidden_holder(PyObject* owner, PyObject* name, PyObject* t, const Hidden& h);

private:
    bool is_card(PyObject* t);
    zc::Ref wrapped(PyObject* t, PyObject*& key);
    zc::Ref alias_value(PyObject* alias, PyObject* args);
    zc::Ref see_through(PyObject* key, PyObject* inner, Met& met);
    zc::Ref unwrap(PyObject* inner, Met& met);
    bool hides(PyObject* t);
    void walk_hidden(PyObject* t);
    const char* hidden_tail(PyObject* wrapper);
    zc::Ref field_words(PyObject* t);
    zc::Ref field_named(PyObject* owner, PyObject* name, PyObject* t);
    [[noreturn]] void refuse_undescribed(PyObject* t);
    [[noreturn]] void refuse_hidden_card(PyObject* t);
    [[noreturn]] void refuse_self_named(PyObject* alias);
    [[noreturn]] void refuse_unevaluated(PyObject* alias, zc::Ref error);

    zc::Ref card_class_, card_, mixin_, sub_task_, union_, union_type_, forward_ref_;
    zc::Ref generic_, annotated_, alias_type_;  // alias_type_ null before 3.12
    zc::Ref final_, frozen_set_, set_, type_var_;
    zc::Ref list_of_tasks_, ordered_tasks_;
    AnnotationScopes* scopes_ = nullptr;  // set while a field's type is converted
    PyObject* owner_ = nullptr;           // borrowed from the caller of convert_field
    PyObject* name_ = nullptr;
    PyObject* field_type_ = nullptr;           // the type convert_field was given (borrowed)
    std::vector<PyObject*> wrappers_;          // hidden wrappers being walked (borrowed from the type)
    std::vector<PyObject*> through_;           // wrappers being seen through (borrowed from the type)
    std::vector<Hidden> hidden_;
};

}  // namespace zcard
