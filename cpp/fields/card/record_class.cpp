// New record classes for an agent's answer: its top record and the sub-task
// forms inside it.
#include "record_class.hpp"

#include "forms_back.hpp"

namespace zcard {

using namespace zc;

Ref field_spec(PyObject* f, PyObject* name, PyObject* type) {
    Ref missing = module_attr("MISSING");
    Ref field = module_attr("field");
    Ref default_part = attr(f, "default");
    // A keyword-only field stays one: a required field may follow defaulted
    // ones only as such, and make_dataclass refuses it otherwise.
    Ref kw_only = attr_or_null(f, "kw_only");
    bool keyword = kw_only && kw_only.get() == Py_True;
    if (default_part.get() == missing.get()) {
        Ref metadata = attr(f, "metadata");
        Ref factory = attr(f, "default_factory");
        bool factory_set = factory.get() != missing.get();
        if (factory_set && keyword)
            default_part = call(field.get(), {},
                                {{"default_factory", factory.get()}, {"metadata", metadata.get()}, {"kw_only", Py_True}});
        else if (factory_set)
            default_part = call(field.get(), {}, {{"default_factory", factory.get()}, {"metadata", metadata.get()}});
        else if (keyword)
            default_part = call(field.get(), {}, {{"metadata", metadata.get()}, {"kw_only", Py_True}});
        else
            default_part = call(field.get(), {}, {{"metadata", metadata.get()}});
    } else if (keyword) {
        default_part = call(field.get(), {}, {{"default", default_part.get()}, {"kw_only", Py_True}});
    }
    return tuple({name, type, default_part.get()});
}

bool has_default(PyObject* f) {
    Ref missing = module_attr("MISSING");
    return attr(f, "default").get() != missing.get() || attr(f, "default_factory").get() != missing.get();
}

Ref make_record(PyObject* name, PyObject* specs, PyObject* module, PyObject* doc, PyObject* walked, PyObject* forms) {
    Ref bases = tuple({module_attr("Card").get()});
    Ref namespace_ = new_dict();
    if (PyTuple_GET_SIZE(walked))
        dict_set(namespace_.get(), "__post_init__", forms_to_records_hook(name, walked, forms).get());
    // The record lives in the card class's module, where the annotation texts
    // it keeps were written, not in the module of whoever called.
#if PY_VERSION_HEX >= 0x030C0000
    Ref made = call(module_attr("make_dataclass").get(), {name, specs},
                    {{"bases", bases.get()}, {"namespace", namespace_.get()}, {"module", module}});
#else
    dict_set(namespace_.get(), "__module__", module);
    Ref made = call(module_attr("make_dataclass").get(), {name, specs},
                    {{"bases", bases.get()}, {"namespace", namespace_.get()}});
#endif
    set_attr(made.get(), "__doc__", doc);
    return made;
}

}  // namespace zcard
