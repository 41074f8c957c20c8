// The record type a card agent answers with. Card classes declare their field
// types as annotation texts; each text is resolved in the module that wrote
// it, then every card inside the type becomes a sub-task that a further agent
// run can fill in.
#include "agent_record.hpp"

#include <vector>

#include "default_writing.hpp"
#include "record_class.hpp"
#include "schema_definitions.hpp"
#include "schema_library.hpp"
#include "sub_task_forms.hpp"

namespace zcard {

using namespace zc;

namespace {

// The schema of `record`, as the instructions show it: whole, with the
// definitions of the `known` records it names.
Ref schema_text(PyObject* record, PyObject* known) {
    Ref schema = record_schema(record);
    complete_definitions(schema.get(), known);
    // The docstring already stands in the instructions.
    call_method(schema.get(), "pop", {str("description").get(), Py_None});
    Ref indent = integer(4);
    return call(attr(module_attr("json").get(), "dumps").get(), {schema.get()}, {{"indent", indent.get()}});
}

}  // namespace

AgentRecord agent_record(PyObject* cls, PyObject* sub_task, PyObject* code_cache) {
    Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
    Ref record_fields = call(module_attr("fields").get(), {cls});
    SubTaskTypes types(cls, sub_task);
    AnnotationScopes scopes(code_cache);
    ReachedRecords reached(types, scopes);

    bool adapt = false;
    std::vector<KeptField> kept;
    std::vector<Met> kept_met;
    Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
    while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = attr(f.get(), "name");
        if (contains(not_agentic.get(), name.get())) {
            adapt = true;
            continue;
        }
        kept.push_back(kept_field(scopes, cls, f, name));
        kept_met.push_back(reached.meet(kept.back()));
    }
    if (PyErr_Occurred()) throw_pending();
    reached.walk();
    reached.refuse_hidden_holders(kept);

    // Every default is written as the record describing it will, before
    // any class is made: the card's own record when it stays as it is.
    bool adapt_expected = adapt;
    for (size_t i = 0; i < kept.size(); ++i)
        adapt_expected = adapt_expected || kept_met[i].changed() || reached.reaches_form(kept[i]);
    DefaultWriting defaults(cls);
    for (const KeptField& k : kept) defaults.check(k, adapt_expected ? nullptr : cls, false);
    for (const RecordNode& n : reached.nodes)
        if (n.holds_card)
            for (const KeptField& k : n.fields) defaults.check(k, nullptr, false);

    Ref forms = new_dict();
    make_forms(cls, reached, types, scopes, forms.get());
    Ref specs = new_list(), walked = new_list();
    for (const KeptField& k : kept) {
        Met met;
        Ref type = record_type(types, scopes, k, met);
        adapt = adapt || met.changed();
        if (met.record) list_append(walked.get(), k.name.get());
        list_append(specs.get(), field_spec(k.field.get(), k.name.get(), type.get()).get());
    }
    // What the schema may name: the sub-task and every record reached.
    Ref known = new_list();
    list_append(known.get(), sub_task);
    for (const RecordNode& n : reached.nodes) list_append(known.get(), n.holds_card ? n.form.get() : n.cls.get());
    Ref out;
    if (adapt) {
        Ref cls_name = attr(cls, "__name__");
        Ref new_name = Ref::steal(PyNumber_Add(cls_name.get(), str("WithTasks").get()));
        Ref walked_names = Ref::steal(PyList_AsTuple(walked.get()));
        out = make_record(new_name.get(), specs.get(), attr(cls, "__module__").get(), attr(cls, "__doc__").get(),
                          walked_names.get(), forms.get());
    } else {
        out = Ref::borrow(cls);
    }
    Ref text;
    std::optional<PyError> failed = attempt([&] { text = schema_text(out.get(), known.get()); });
    if (!failed) return {out, text};
    if (!failed->matches(PyExc_Exception)) throw std::move(*failed);
    // The library ran the default factories: the field whose value failed is
    // found by writing each again, factories included (outside the handler:
    // they are the developer's code).
    for (const KeptField& k : kept) defaults.check(k, adapt ? nullptr : cls, true);
    for (const RecordNode& n : reached.nodes)
        for (const KeptField& k : n.fields) defaults.check(k, n.holds_card ? nullptr : n.cls.get(), true);
    throw std::move(*failed);
}

}  // namespace zcard
