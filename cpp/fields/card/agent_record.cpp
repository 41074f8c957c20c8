// The record type a card agent answers with. Card classes declare their field
// types as annotation texts; each text is resolved in the module that wrote
// it, then every card inside the type becomes a sub-task that a further agent
// run can fill in.
#include "agent_record.hpp"

#include <vector>

namespace zcard {

using namespace zc;

namespace {

// `a == b` as the interpreter evaluates it (no identity shortcut).
bool eq(PyObject* a, PyObject* b) {
    Ref r = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    return truth(r.get());
}

// Evaluates annotation texts where they were written: in the module of the
// class whose own annotations declare the field. Each module's globals are
// copied once, so evaluation adds nothing (such as `__builtins__`) to them.
class AnnotationScopes {
public:
    AnnotationScopes() : eval_(import_attr("builtins", "eval")), copies_(new_dict()) {}

    // The value of the annotation text of field `name` of `cls`, or null when
    // the text does not evaluate there.
    Ref resolve(PyObject* cls, PyObject* name, PyObject* text) {
        Ref scope = scope_of(declaring_module(cls, name).get());
        if (!scope) return {};
        try {
            return call(eval_.get(), {text, scope.get()});
        } catch (const PyError& e) {
            if (!e.matches(PyExc_Exception)) throw;
            return {};
        }
    }

private:
    // The `__module__` of the nearest class in the MRO whose own annotations
    // hold `name`, else that of `cls`.
    static Ref declaring_module(PyObject* cls, PyObject* name) {
        Ref mro = attr(cls, "__mro__");
        Ref it = Ref::steal(PyObject_GetIter(mro.get()));
        while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref own = attr(c.get(), "__dict__");
            Ref annotations = call_method(own.get(), "get", {cached_name("__annotations__"), Py_None});
            if (PyDict_Check(annotations.get()) && dict_get(annotations.get(), name))
                return attr(c.get(), "__module__");
        }
        if (PyErr_Occurred()) throw_pending();
        return attr(cls, "__module__");
    }

    // A copy of the globals of the loaded module `module_name`, or null.
    Ref scope_of(PyObject* module_name) {
        if (!PyUnicode_Check(module_name)) return {};
        if (PyObject* known = dict_get(copies_.get(), module_name)) return Ref::borrow(known);
        PyObject* module = dict_get(PyImport_GetModuleDict(), module_name);
        if (!module) return {};
        Ref globals = attr_or_null(module, "__dict__");
        if (!globals || !PyDict_Check(globals.get())) return {};
        Ref copy = Ref::steal(PyDict_Copy(globals.get()));
        dict_set(copies_.get(), module_name, copy.get());
        return copy;
    }

    Ref eval_;
    Ref copies_;  // module name -> copy of its globals
};

// Turns every card inside a field type into the sub-task type. "A card" is
// Card itself or a card class that is no record of its own (a record class
// such as a concrete card stays, its schema describes it).
class SubTaskTypes {
public:
    explicit SubTaskTypes(PyObject* sub_task)
        : card_(module_attr("Card")),
          sub_task_(Ref::borrow(sub_task)),
          union_(import_attr("typing", "Union")),
          union_type_(import_attr("types", "UnionType")) {
        Ref list = module_attr("List");
        Ref ordered = module_attr("OrderedDict");
        Ref str_task = tuple({(PyObject*)&PyUnicode_Type, sub_task});
        list_of_tasks_ = item(list.get(), sub_task);
        ordered_tasks_ = item(ordered.get(), str_task.get());
    }

    // The type `t` takes in the agent's record, or null when it stays as it
    // is. `found` is set when a card was replaced. An `a | b` union comes back
    // as the equal `typing.Union[a, b]`, the form the schema generation reads.
    Ref convert(PyObject* t, bool& found) {
        NestingGuard guard(" while reading a card field's type");
        if (PyType_Check(t)) {
            if (!is_card(t)) return {};
            found = true;
            return sub_task_;
        }
        bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
        bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
        if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) return {};
        Ref args = attr_or_null(t, "__args__");
        if (!args || !PyTuple_Check(args.get())) return {};

        bool here = false;
        Ref converted = convert_args(args.get(), here);
        if (!converted) {
            if (!is_union) return {};
            converted = args;
        }
        found = found || here;
        Ref rebuilt;
        if (is_union) rebuilt = item(union_.get(), converted.get());
        else if (is_builtin_alias) rebuilt = Ref::steal(Py_GenericAlias(attr(t, "__origin__").get(), converted.get()));
        else rebuilt = call_method(t, "copy_with", {converted.get()});
        // An ordered mapping of cards is a list of sub-tasks.
        if (here && eq(rebuilt.get(), ordered_tasks_.get())) return list_of_tasks_;
        return rebuilt;
    }

private:
    // The card base class, or a card class without record fields of its own.
    bool is_card(PyObject* t) {
        if (t == card_.get()) return true;
        int sub = PyObject_IsSubclass(t, card_.get());
        check(sub);
        return sub && !has_attr(t, "__dataclass_fields__");
    }

    // A new tuple of converted arguments, or null when none changed.
    Ref convert_args(PyObject* args, bool& found) {
        Ref out;
        Py_ssize_t n = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref arg = Ref::borrow(PyTuple_GET_ITEM(args, i));
            Ref c = convert(arg.get(), found);
            if (!c) continue;
            if (!out) {
                // A new tuple, ours alone, so its items can be set in place.
                out = Ref::steal(PyTuple_New(n));
                for (Py_ssize_t j = 0; j < n; ++j) {
                    PyObject* a = PyTuple_GET_ITEM(args, j);
                    Py_INCREF(a);
                    PyTuple_SET_ITEM(out.get(), j, a);
                }
            }
            PyObject* old = PyTuple_GET_ITEM(out.get(), i);
            PyTuple_SET_ITEM(out.get(), i, c.release());
            Py_DECREF(old);
        }
        return out;
    }

    Ref card_, sub_task_, union_, union_type_;
    Ref list_of_tasks_, ordered_tasks_;
};

// One field of the output record: name, type, default part.
Ref field_spec(PyObject* f, PyObject* name, PyObject* type) {
    Ref missing = module_attr("MISSING");
    Ref field = module_attr("field");
    Ref default_part = attr(f, "default");
    if (default_part.get() == missing.get()) {
        Ref metadata = attr(f, "metadata");
        Ref factory = attr(f, "default_factory");
        if (factory.get() != missing.get())
            default_part = call(field.get(), {}, {{"default_factory", factory.get()}, {"metadata", metadata.get()}});
        else
            default_part = call(field.get(), {}, {{"metadata", metadata.get()}});
    }
    return tuple({name, type, default_part.get()});
}

struct KeptField {
    Ref field, name, type;
};

}  // namespace

Ref agent_output_type(PyObject* cls, PyObject* sub_task) {
    Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
    Ref record_fields = call(module_attr("fields").get(), {cls});
    SubTaskTypes types(sub_task);
    AnnotationScopes scopes;

    bool adapt = false;
    std::vector<KeptField> kept;
    Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
    while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = attr(f.get(), "name");
        if (contains(not_agentic.get(), name.get())) {
            adapt = true;
            continue;
        }
        Ref declared = attr(f.get(), "type");
        Ref type = declared;
        bool found = false;
        if (PyUnicode_Check(declared.get())) {
            // A text that does not evaluate stays as written.
            if (Ref resolved = scopes.resolve(cls, name.get(), declared.get())) {
                Ref converted = types.convert(resolved.get(), found);
                type = converted ? converted : resolved;
            }
        } else {
            Ref converted = types.convert(declared.get(), found);
            if (found) type = converted;
        }
        adapt = adapt || found;
        kept.push_back({f, name, type});
    }
    if (PyErr_Occurred()) throw_pending();
    if (!adapt) return Ref::borrow(cls);

    Ref specs = new_list();
    for (const KeptField& k : kept) list_append(specs.get(), field_spec(k.field.get(), k.name.get(), k.type.get()).get());
    Ref cls_name = attr(cls, "__name__");
    Ref new_name = Ref::steal(PyNumber_Add(cls_name.get(), str("WithTasks").get()));
    Ref bases = tuple({module_attr("Card").get()});
    // The record lives in the card class's module, where the annotation texts
    // it keeps were written, not in the module of whoever called.
    Ref module = attr(cls, "__module__");
#if PY_VERSION_HEX >= 0x030C0000
    Ref made = call(module_attr("make_dataclass").get(), {new_name.get(), specs.get()},
                    {{"bases", bases.get()}, {"module", module.get()}});
#else
    Ref namespace_ = new_dict();
    dict_set(namespace_.get(), "__module__", module.get());
    Ref made = call(module_attr("make_dataclass").get(), {new_name.get(), specs.get()},
                    {{"bases", bases.get()}, {"namespace", namespace_.get()}});
#endif
    set_attr(made.get(), "__doc__", attr(cls, "__doc__").get());
    return made;
}

FieldTypesSnapshot::FieldTypesSnapshot(PyObject* cls) {
    fields_ = Ref::steal(PySequence_Tuple(call(module_attr("fields").get(), {cls}).get()));
    Py_ssize_t n = PyTuple_GET_SIZE(fields_.get());
    types_ = Ref::steal(PyTuple_New(n));
    for (Py_ssize_t i = 0; i < n; ++i)
        PyTuple_SET_ITEM(types_.get(), i, attr(PyTuple_GET_ITEM(fields_.get(), i), "type").release());
}

void FieldTypesSnapshot::restore() const {
    Py_ssize_t n = PyTuple_GET_SIZE(fields_.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* f = PyTuple_GET_ITEM(fields_.get(), i);
        PyObject* declared = PyTuple_GET_ITEM(types_.get(), i);
        Ref now = attr(f, "type");
        if (now.get() != declared) set_attr(f, "type", declared);
    }
}

}  // namespace zcard
