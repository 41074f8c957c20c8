// A record class that holds a card somewhere in its field types cannot go to
// the model as it is: it is asked for as a sub-task form, a new class of the
// same name made for one call, whose cards are sub-tasks.
#pragma once
#include <unordered_map>
#include <utility>
#include <vector>

#include "sub_task_types.hpp"

namespace zcard {

struct KeptField {
    zc::Ref owner, field, name;
    zc::Ref type;               // the declared type, its text resolved where it evaluates
    bool text = false;          // declared as a text that evaluated
    std::vector<size_t> meets;  // record nodes its type names
    // Those of them named among arguments the library does not read, with the
    // type whose arguments they are.
    std::vector<std::pair<size_t, zc::Ref>> hidden;
};

// A field of `cls` as the record keeps it.
KeptField kept_field(AnnotationScopes& scopes, PyObject* cls, zc::Ref f, zc::Ref name);

// The type a kept field takes in its record, and what converting it met.
zc::Ref record_type(SubTaskTypes& types, AnnotationScopes& scopes, const KeptField& k, Met& met);

// A record class reached through field types, with the fields it keeps.
struct RecordNode {
    zc::Ref cls;
    std::vector<KeptField> fields;
    // A card in its types, directly or through a node, or a NewType the
    // library would describe without defining what it names: asked for as a
    // form either way.
    bool holds_card = false;
    zc::Ref form;             // its sub-task form, when it holds a card
};

// The record classes reached from the output record's fields, each with the
// fields its sub-task form would keep, and which of them hold a card.
class ReachedRecords {
public:
    ReachedRecords(SubTaskTypes& types, AnnotationScopes& scopes) : types_(types), scopes_(scopes) {}

    std::vector<RecordNode> nodes;

    // Lists the record classes `k`'s type names as nodes (new ones are read
    // by `walk`), and tells what else the type holds.
    Met meet(KeptField& k);
    // Reads every node met so far, and what they meet in turn.
    void walk();
    // Whether `k`'s type names a node that holds a card.
    bool reaches_form(const KeptField& k) const;
    // Refuses a field of `top` or of a node holding a card whose type reaches
    // a node holding a card only through a wrapper the library does not see
    // through: no form could be asked for it.
    void refuse_hidden_holders(const std::vector<KeptField>& top) const;

private:
    size_t add(PyObject* cls);
    void read(size_t i);
    void mark_holders();

    SubTaskTypes& types_;
    AnnotationScopes& scopes_;
    std::unordered_map<PyObject*, size_t> index_;  // keys held by `nodes`
};

// Makes the sub-task form of every node holding a card and lists it in
// `types.forms`. `forms` maps each form to (real class, its field names). A
// node whose answer could never become its class (a required InitVar) is
// refused with an error naming `card_class` and the field, before any form
// is made.
void make_forms(PyObject* card_class, ReachedRecords& reached, SubTaskTypes& types, AnnotationScopes& scopes,
                PyObject* forms);

}  // namespace zcard
