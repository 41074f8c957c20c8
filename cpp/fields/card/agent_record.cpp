// The record type a card agent answers with. Card classes declare their field
// types as annotation texts; each text is resolved in the module that wrote
// it, then every card inside the type becomes a sub-task that a further agent
// run can fill in.
#include "agent_record.hpp"

#include <vector>

#include "record_class.hpp"
#include "sub_task_forms.hpp"

namespace zcard {

using namespace zc;

Ref agent_output_type(PyObject* cls, PyObject* sub_task, PyObject* code_cache) {
    Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
    Ref record_fields = call(module_attr("fields").get(), {cls});
    SubTaskTypes types(cls, sub_task);
    AnnotationScopes scopes(code_cache);
    ReachedRecords reached(types, scopes);

    bool adapt = false;
    std::vector<KeptField> kept;
    Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
    while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = attr(f.get(), "name");
        if (contains(not_agentic.get(), name.get())) {
            adapt = true;
            continue;
        }
        kept.push_back(kept_field(scopes, cls, f, name));
        reached.meet(kept.back());
    }
    if (PyErr_Occurred()) throw_pending();
    reached.walk();
    reached.refuse_hidden_holders(kept);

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
    if (!adapt) return Ref::borrow(cls);
    Ref cls_name = attr(cls, "__name__");
    Ref new_name = Ref::steal(PyNumber_Add(cls_name.get(), str("WithTasks").get()));
    Ref walked_names = Ref::steal(PyList_AsTuple(walked.get()));
    return make_record(new_name.get(), specs.get(), attr(cls, "__module__").get(), attr(cls, "__doc__").get(),
                       walked_names.get(), forms.get());
}

}  // namespace zcard
