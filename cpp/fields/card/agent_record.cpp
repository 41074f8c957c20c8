// The record type a card agent answers with. Card classes declare their field
// types as annotation texts; each text is resolved in the module that wrote
// it, then every card inside the type becomes a sub-task that a further agent
// run can fill in.
#include "agent_record.hpp"

#include <memory>
#include <unordered_map>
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

// What a walk through a field type met.
struct Met {
    bool card = false;    // a card, made a sub-task
    bool record = false;  // a record class, replaced by its sub-task form
};

// Turns every card inside a field type into the sub-task type. "A card" is
// Card itself or a card class that is no record of its own (a record class
// such as a concrete card stays, its schema describes it). Record classes
// listed in `forms` become their sub-task forms; the others met are listed in
// `reached`, when set.
class SubTaskTypes {
public:
    explicit SubTaskTypes(PyObject* sub_task)
        : card_(module_attr("Card")),
          sub_task_(Ref::borrow(sub_task)),
          union_(import_attr("typing", "Union")),
          union_type_(import_attr("types", "UnionType")),
          forward_ref_(import_attr("typing", "ForwardRef")) {
        Ref list = module_attr("List");
        Ref ordered = module_attr("OrderedDict");
        Ref str_task = tuple({(PyObject*)&PyUnicode_Type, sub_task});
        list_of_tasks_ = item(list.get(), sub_task);
        ordered_tasks_ = item(ordered.get(), str_task.get());
    }

    std::unordered_map<PyObject*, PyObject*> forms;  // record class -> sub-task form
    std::vector<Ref>* reached = nullptr;

    // convert() on the type of field `name` of `owner`: a forward reference
    // inside it is read in the module that declared the field.
    Ref convert_field(AnnotationScopes& scopes, PyObject* owner, PyObject* name, PyObject* t, Met& met) {
        scopes_ = &scopes;
        owner_ = owner;
        name_ = name;
        Ref out;
        try {
            out = convert(t, met);
        } catch (...) {
            scopes_ = nullptr;
            throw;
        }
        scopes_ = nullptr;
        return out;
    }

    // The type `t` takes in the agent's record, or null when it stays as it
    // is. An `a | b` union comes back as the equal `typing.Union[a, b]`, the
    // form the schema generation reads.
    Ref convert(PyObject* t, Met& met) {
        NestingGuard guard(" while reading a card field's type");
        if (scopes_ && PyObject_TypeCheck(t, (PyTypeObject*)forward_ref_.get())) {
            // Stays as written unless what it names changes.
            Ref text = attr_or_null(t, "__forward_arg__");
            if (!text || !PyUnicode_Check(text.get())) return {};
            Ref named = scopes_->resolve(owner_, name_, text.get());
            return named ? convert(named.get(), met) : Ref{};
        }
        if (PyType_Check(t)) {
            if (is_card(t)) {
                met.card = true;
                return sub_task_;
            }
            if (auto form = forms.find(t); form != forms.end()) {
                met.record = true;
                return Ref::borrow(form->second);
            }
            if (reached && has_attr(t, "__dataclass_fields__")) reached->push_back(Ref::borrow(t));
            return {};
        }
        bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
        bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
        if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) return {};
        Ref args = attr_or_null(t, "__args__");
        if (!args || !PyTuple_Check(args.get())) return {};

        Met here;
        Ref converted = convert_args(args.get(), here);
        met.card = met.card || here.card;
        met.record = met.record || here.record;
        if (!converted) {
            if (!is_union) return {};
            converted = args;
        }
        Ref rebuilt;
        if (is_union) rebuilt = item(union_.get(), converted.get());
        else if (is_builtin_alias) rebuilt = Ref::steal(Py_GenericAlias(attr(t, "__origin__").get(), converted.get()));
        else rebuilt = call_method(t, "copy_with", {converted.get()});
        // An ordered mapping of cards is a list of sub-tasks.
        if (here.card && eq(rebuilt.get(), ordered_tasks_.get())) return list_of_tasks_;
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
    Ref convert_args(PyObject* args, Met& met) {
        Ref out;
        Py_ssize_t n = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Ref arg = Ref::borrow(PyTuple_GET_ITEM(args, i));
            Ref c = convert(arg.get(), met);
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

    Ref card_, sub_task_, union_, union_type_, forward_ref_;
    Ref list_of_tasks_, ordered_tasks_;
    AnnotationScopes* scopes_ = nullptr;  // set while a field's type is converted
    PyObject* owner_ = nullptr;           // borrowed from the KeptField converted
    PyObject* name_ = nullptr;
};

// One field of an output record: name, type, default part.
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

bool has_default(PyObject* f) {
    Ref missing = module_attr("MISSING");
    return attr(f, "default").get() != missing.get() || attr(f, "default_factory").get() != missing.get();
}

struct KeptField {
    Ref owner, field, name;
    Ref type;         // the declared type, its text resolved where it evaluates
    bool text = false;  // declared as a text that evaluated
    std::vector<size_t> meets;  // record nodes its type names
};

// A field of `cls` as the record keeps it.
KeptField kept_field(AnnotationScopes& scopes, PyObject* cls, Ref f, Ref name) {
    Ref declared = attr(f.get(), "type");
    if (PyUnicode_Check(declared.get())) {
        // A text that does not evaluate stays as written.
        if (Ref resolved = scopes.resolve(cls, name.get(), declared.get()))
            return {Ref::borrow(cls), f, name, resolved, true};
    }
    return {Ref::borrow(cls), f, name, declared, false};
}

// The type a kept field takes in its record, and what converting it met.
Ref record_type(SubTaskTypes& types, AnnotationScopes& scopes, const KeptField& k, Met& met) {
    Ref converted = types.convert_field(scopes, k.owner.get(), k.name.get(), k.type.get(), met);
    if (k.text) return converted ? converted : k.type;
    return (met.card || met.record) ? converted : k.type;
}

// A record class reached through field types, with the fields it keeps.
struct RecordNode {
    Ref cls;
    std::vector<KeptField> fields;
    bool holds_card = false;      // a card in its types, directly or through a node
    Ref form;                     // its sub-task form, when it holds a card
};

// The sub-task forms of one call: which real class each stands for and which
// of its own fields may hold further forms.
struct RecordConversion : ClosureState {
    Ref walked;  // tuple of field names whose values may hold forms
    Ref forms;   // dict: form class -> (real class, tuple of its field names)
    void refs(const std::function<void(Ref&)>& each) override {
        each(walked);
        each(forms);
    }
};

// `value` with every sub-task form inside it (through lists, tuples and
// dictionaries) turned into the real record class it stands for.
Ref real_records(PyObject* value, PyObject* forms) {
    NestingGuard guard(" while reading an agent's record");
    if (PyObject* entry = dict_get(forms, (PyObject*)Py_TYPE(value))) {
        Ref hold = Ref::borrow(entry);
        PyObject* names = PyTuple_GET_ITEM(entry, 1);
        Ref kwargs = new_dict();
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(names); ++i) {
            PyObject* name = PyTuple_GET_ITEM(names, i);
            dict_set(kwargs.get(), name, attr(value, name).get());
        }
        Ref no_args = tuple({});
        return call_object(PyTuple_GET_ITEM(entry, 0), no_args.get(), kwargs.get());
    }
    bool is_list = PyList_CheckExact(value), is_tuple = PyTuple_CheckExact(value);
    if (is_list || is_tuple) {
        // Walk a copy: converting runs constructors that may change the list.
        Ref items = Ref::steal(PySequence_Tuple(value));
        Py_ssize_t n = PyTuple_GET_SIZE(items.get());
        Ref out = new_list();
        for (Py_ssize_t i = 0; i < n; ++i)
            list_append(out.get(), real_records(PyTuple_GET_ITEM(items.get(), i), forms).get());
        return is_list ? out : Ref::steal(PyList_AsTuple(out.get()));
    }
    if (PyDict_CheckExact(value)) {
        Ref items = Ref::steal(PyDict_Items(value));
        Ref out = new_dict();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);  // the list is ours alone
            dict_set(out.get(), PyTuple_GET_ITEM(pair, 0),
                     real_records(PyTuple_GET_ITEM(pair, 1), forms).get());
        }
        return out;
    }
    return Ref::borrow(value);
}

// `__post_init__` of a record holding sub-task forms: once the model's answer
// is read into it, the forms in its fields become the real classes.
Ref forms_to_records(Args& a) {
    PyObject* self = a[0];
    const RecordConversion& c = closure_as<RecordConversion>(a.closure.get());
    Ref walked = c.walked, forms = c.forms;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(walked.get()); ++i) {
        PyObject* name = PyTuple_GET_ITEM(walked.get(), i);
        Ref value = attr(self, name);
        Ref real = real_records(value.get(), forms.get());
        if (real.get() != value.get()) set_attr(self, name, real.get());
    }
    return none();
}

// A new record class on Card named `name`, in `module`, with `specs` as its
// fields and `doc` as its docstring; `walked` names the fields whose values
// may hold sub-task forms.
Ref make_record(PyObject* name, PyObject* specs, PyObject* module, PyObject* doc, PyObject* walked, PyObject* forms) {
    Ref bases = tuple({module_attr("Card").get()});
    Ref namespace_ = new_dict();
    if (PyTuple_GET_SIZE(walked)) {
        auto c = std::make_unique<RecordConversion>();
        c->walked = Ref::borrow(walked);
        c->forms = Ref::borrow(forms);
        FunctionInfo info;
        info.name = "__post_init__";
        info.qualname = utf8(name) + ".__post_init__";
        info.module = require_module();
        Ref closure = wrap_closure(std::move(c));
        info.closure = closure.get();
        dict_set(namespace_.get(), "__post_init__",
                 make_function(info, Params("__post_init__", {req("self")}), forms_to_records).get());
    }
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

// The record classes reached from the output record's fields, each with the
// fields its sub-task form would keep, and which of them hold a card.
class ReachedRecords {
public:
    ReachedRecords(SubTaskTypes& types, AnnotationScopes& scopes) : types_(types), scopes_(scopes) {}

    std::vector<RecordNode> nodes;

    // Lists the record classes `k`'s type names as nodes (new ones are read
    // by `walk`), and tells what else the type holds.
    Met meet(KeptField& k) {
        std::vector<Ref> met_classes;
        types_.reached = &met_classes;
        Met met;
        try {
            types_.convert_field(scopes_, k.owner.get(), k.name.get(), k.type.get(), met);
        } catch (...) {
            types_.reached = nullptr;
            throw;
        }
        types_.reached = nullptr;
        for (Ref& c : met_classes) k.meets.push_back(add(c.get()));
        return met;
    }

    // Reads every node met so far, and what they meet in turn.
    void walk() {
        for (size_t i = 0; i < nodes.size(); ++i) read(i);
        mark_holders();
    }

    // Whether `k`'s type names a node that holds a card.
    bool reaches_form(const KeptField& k) const {
        for (size_t j : k.meets)
            if (nodes[j].holds_card) return true;
        return false;
    }

private:
    size_t add(PyObject* cls) {
        if (auto known = index_.find(cls); known != index_.end()) return known->second;
        nodes.push_back({Ref::borrow(cls), {}, false, {}});
        index_.emplace(cls, nodes.size() - 1);
        return nodes.size() - 1;
    }

    // The fields a form keeps: those set through the constructor, less the
    // messaging settings the real class can do without.
    void read(size_t i) {
        Ref cls = nodes[i].cls;
        Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
        Ref record_fields = call(module_attr("fields").get(), {cls.get()});
        std::vector<KeptField> kept;
        bool direct = false;
        Ref it = Ref::steal(PyObject_GetIter(record_fields.get()));
        while (Ref f = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref name = attr(f.get(), "name");
            if (!truth(attr(f.get(), "init").get())) continue;
            if (contains(not_agentic.get(), name.get()) && has_default(f.get())) continue;
            kept.push_back(kept_field(scopes_, cls.get(), f, name));
            direct = meet(kept.back()).card || direct;
        }
        if (PyErr_Occurred()) throw_pending();
        nodes[i].fields = std::move(kept);
        nodes[i].holds_card = direct;
    }

    // A node holds a card when one of the nodes it reaches does.
    void mark_holders() {
        std::vector<std::vector<size_t>> reached_from(nodes.size());
        std::vector<size_t> pending;
        for (size_t i = 0; i < nodes.size(); ++i) {
            for (const KeptField& k : nodes[i].fields)
                for (size_t j : k.meets) reached_from[j].push_back(i);
            if (nodes[i].holds_card) pending.push_back(i);
        }
        while (!pending.empty()) {
            size_t j = pending.back();
            pending.pop_back();
            for (size_t i : reached_from[j]) {
                if (nodes[i].holds_card) continue;
                nodes[i].holds_card = true;
                pending.push_back(i);
            }
        }
    }

    SubTaskTypes& types_;
    AnnotationScopes& scopes_;
    std::unordered_map<PyObject*, size_t> index_;
};

// Makes the sub-task form of every node holding a card. Forms may reach one
// another (also themselves): each is made first with its fields' own types,
// then given the converted ones once every form exists. `forms` maps each form
// to its real class and the names of its fields.
void make_forms(ReachedRecords& reached, SubTaskTypes& types, AnnotationScopes& scopes, PyObject* forms) {
    std::vector<RecordNode>& nodes = reached.nodes;
    for (RecordNode& n : nodes) {
        if (!n.holds_card) continue;
        Ref names = new_list(), walked = new_list(), specs = new_list();
        for (const KeptField& k : n.fields) {
            list_append(names.get(), k.name.get());
            if (reached.reaches_form(k)) list_append(walked.get(), k.name.get());
            list_append(specs.get(), field_spec(k.field.get(), k.name.get(), k.type.get()).get());
        }
        Ref walked_names = Ref::steal(PyList_AsTuple(walked.get()));
        n.form = make_record(attr(n.cls.get(), "__name__").get(), specs.get(), attr(n.cls.get(), "__module__").get(),
                             attr(n.cls.get(), "__doc__").get(), walked_names.get(), forms);
        types.forms.emplace(n.cls.get(), n.form.get());
        Ref field_names = Ref::steal(PyList_AsTuple(names.get()));
        dict_set(forms, n.form.get(), tuple({n.cls.get(), field_names.get()}).get());
    }
    // The forms are new and ours: their field types can still be set.
    for (RecordNode& n : nodes) {
        if (!n.holds_card) continue;
        Ref form_fields = attr(n.form.get(), "__dataclass_fields__");
        Ref annotations = attr(n.form.get(), "__annotations__");
        for (const KeptField& k : n.fields) {
            Met met;
            Ref type = record_type(types, scopes, k, met);
            set_attr(item(form_fields.get(), k.name.get()).get(), "type", type.get());
            check(PyObject_SetItem(annotations.get(), k.name.get(), type.get()));
        }
    }
}

}  // namespace

namespace {

bool tail_matches(PyObject* text, const char* prefix) {
    Py_ssize_t r = PyUnicode_Tailmatch(text, str(prefix).get(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw_pending();
    return r == 1;
}

}  // namespace

AgentRecord agent_output_type(PyObject* cls, PyObject* sub_task) {
    Ref not_agentic = module_attr("NOT_AGENTIC_FIELDS");
    Ref record_fields = call(module_attr("fields").get(), {cls});
    SubTaskTypes types(sub_task);
    AnnotationScopes scopes;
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

    AgentRecord out;
    out.reached.push_back(Ref::borrow(cls));
    for (const RecordNode& n : reached.nodes) out.reached.push_back(n.cls);

    Ref forms = new_dict();
    make_forms(reached, types, scopes, forms.get());
    Ref specs = new_list(), walked = new_list();
    for (const KeptField& k : kept) {
        Met met;
        Ref type = record_type(types, scopes, k, met);
        adapt = adapt || met.card || met.record;
        if (met.record) list_append(walked.get(), k.name.get());
        list_append(specs.get(), field_spec(k.field.get(), k.name.get(), type.get()).get());
    }
    if (!adapt) {
        out.type = Ref::borrow(cls);
        return out;
    }
    Ref cls_name = attr(cls, "__name__");
    Ref new_name = Ref::steal(PyNumber_Add(cls_name.get(), str("WithTasks").get()));
    Ref walked_names = Ref::steal(PyList_AsTuple(walked.get()));
    out.type = make_record(new_name.get(), specs.get(), attr(cls, "__module__").get(), attr(cls, "__doc__").get(),
                           walked_names.get(), forms.get());
    return out;
}

FieldTypesSnapshot::FieldTypesSnapshot(const std::vector<Ref>& classes) {
    fields_ = new_list();
    types_ = new_list();
    caches_ = new_list();
    Ref fields_of = module_attr("fields");
    PyObject* own_fields = cached_name("__dataclass_fields__");
    for (const Ref& cls : classes) {
        // Its record bases too: the schema of a class describes them as well.
        Ref mro = attr(cls.get(), "__mro__");
        Ref it = Ref::steal(PyObject_GetIter(mro.get()));
        while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref own = attr(c.get(), "__dict__");
            if (!contains(own.get(), own_fields)) continue;
            Ref fs = call(fields_of.get(), {c.get()});
            Ref fit = Ref::steal(PyObject_GetIter(fs.get()));
            while (Ref f = Ref::steal_nullable(PyIter_Next(fit.get()))) {
                list_append(fields_.get(), f.get());
                list_append(types_.get(), attr(f.get(), "type").get());
            }
            if (PyErr_Occurred()) throw_pending();
            // dataclasses-jsonschema's caches on the class (schemas, definitions,
            // encoders), private names of its mixin.
            Ref items = Ref::steal(PyMapping_Items(own.get()));
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
                PyObject* pair = PyList_GET_ITEM(items.get(), i);
                PyObject* key = PyTuple_GET_ITEM(pair, 0);
                PyObject* cache = PyTuple_GET_ITEM(pair, 1);
                if (!PyUnicode_Check(key) || !PyDict_CheckExact(cache)) continue;
                if (!tail_matches(key, "_JsonSchemaMixin__")) continue;
                Ref copy = Ref::steal(PyDict_Copy(cache));
                list_append(caches_.get(), tuple({cache, copy.get()}).get());
            }
        }
        if (PyErr_Occurred()) throw_pending();
    }
}

void FieldTypesSnapshot::restore() const {
    // Walk copies: setting a type or emptying a cache may run Python code.
    Ref fields = Ref::steal(PySequence_Tuple(fields_.get()));
    Ref types = Ref::steal(PySequence_Tuple(types_.get()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields.get()); ++i) {
        PyObject* f = PyTuple_GET_ITEM(fields.get(), i);
        PyObject* declared = PyTuple_GET_ITEM(types.get(), i);
        Ref now = attr(f, "type");
        if (now.get() != declared) set_attr(f, "type", declared);
    }
    Ref caches = Ref::steal(PySequence_Tuple(caches_.get()));
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(caches.get()); ++i) {
        PyObject* cache = PyTuple_GET_ITEM(PyTuple_GET_ITEM(caches.get(), i), 0);
        PyObject* copy = PyTuple_GET_ITEM(PyTuple_GET_ITEM(caches.get(), i), 1);
        if (PyDict_Size(cache) == PyDict_Size(copy)) continue;  // the caches only grow
        PyDict_Clear(cache);
        check(PyDict_Update(cache, copy));
    }
}

}  // namespace zcard
