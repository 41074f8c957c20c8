// Form-data helpers: `_is_upload_file_type`, `form2dict`, the rule type
// `AggregationRuleType`, the limits record `FormParsingOptions`, and
// `Web.aggregate`, which nests flat form keys.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {


// ---- _is_upload_file_type -------------------------------------------------

Ref is_upload_file_type(Args& a) {
    PyObject* tp = a[0];
    Ref upload = attr(require_module(), "UploadFile");
    if (tp == upload.get()) return boolean(true);
    Ref origin = attr_or_null(tp, "__origin__");
    if (origin.get() != (PyObject*)&PyList_Type) return boolean(false);
    Ref args = attr_or_null(tp, "__args__");
    if (!args) args = tuple({});
    Ref expected = tuple({upload.get()});
    return boolean(equal(args.get(), expected.get()));
}

void define_is_upload_file_type(PyObject* m) {
    add_function(m, "_is_upload_file_type", Params("_is_upload_file_type", {req("tp")}, "bool"),
                 is_upload_file_type, "Check if type is UploadFile or List[UploadFile].");
}

// ---- form2dict -------------------------------------------------------------

// Whether `d.<name>` is the bound method of ImmutableMultiDict's own
// `<name>`: neither its class nor the instance replaced it.
bool reads_as_multidict(PyObject* d, PyObject* multidict, const char* name) {
    Ref own = attr(multidict, name);
    Ref bound = attr_or_null(d, name);
    return bound && PyMethod_Check(bound.get()) && PyMethod_GET_SELF(bound.get()) == d &&
           PyMethod_GET_FUNCTION(bound.get()) == own.get();
}

// One pass over `d.multi_items()`: a getlist per key scans every item of the
// form, so n distinct fields would cost n squared on the event loop. Keys in
// first-occurrence order (what keys() gives), each with its one value or a
// new list of its values, as getlist would give them.
//
// Null when this road is not open: it gives what keys() and getlist give
// only while `d` reads them, and multi_items, as the framework's
// multi-valued dictionary does (a form class may override getlist to drop
// blank values, say); or when a key is not exact text. Only exact text is
// sure to group under a dict exactly as getlist's `==` does, and its hash
// and equality run no Python code.
Ref form2dict_by_items(PyObject* d) {
    Ref multidict = import_attr("starlette.datastructures", "ImmutableMultiDict");
    for (const char* name : {"keys", "getlist", "multi_items"})
        if (!reads_as_multidict(d, multidict.get(), name)) return Ref();
    Ref multi_items = attr(d, "multi_items");
    Ref items = call(multi_items.get());
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    Ref res = new_dict();
    Ref repeated = new_dict();  // key -> the list holding a repeated key's values
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        auto [key, value] = unpack_pair(pair.get());
        if (!PyUnicode_CheckExact(key.get())) return Ref();
        PyObject* first = dict_get(res.get(), key.get());
        if (!first) {
            dict_set(res.get(), key.get(), value.get());
            continue;
        }
        if (PyObject* values = dict_get(repeated.get(), key.get())) {
            list_append(values, value.get());
            continue;
        }
        Ref values = new_list();
        list_append(values.get(), first);  // taken before res lets go of it
        list_append(values.get(), value.get());
        dict_set(repeated.get(), key.get(), values.get());
        dict_set(res.get(), key.get(), values.get());
    }
    if (PyErr_Occurred()) throw_pending();
    return res;
}

// keys() and one getlist per key: for mappings that offer nothing better.
Ref form2dict_by_keys(PyObject* d) {
    Ref res = new_dict();
    Ref keys = call_method(d, "keys");
    Ref it = Ref::steal(PyObject_GetIter(keys.get()));
    while (Ref key = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref val = call_method(d, "getlist", {key.get()});
        Py_ssize_t n = PyObject_Length(val.get());
        if (n < 0) throw_pending();
        if (n == 1) {
            dict_set(res.get(), key.get(), item(val.get(), Ref::steal(PyLong_FromLong(0)).get()).get());
        } else {
            dict_set(res.get(), key.get(), val.get());
        }
    }
    if (PyErr_Occurred()) throw_pending();
    return res;
}

Ref form2dict(Args& a) {
    PyObject* d = a[0];
    if (Ref res = form2dict_by_items(d)) return res;
    return form2dict_by_keys(d);
}

void define_form2dict(PyObject* m) {
    add_function(m, "form2dict", Params("form2dict", {req("d", "ImmutableMultiDict")}, "Dict[str, Any]"),
                 form2dict);
}

// ---- AggregationRuleType ---------------------------------------------------

void define_aggregation_rule_type(PyObject* m) {
    // Optional[Literal["by_underscore"]]
    Ref literal = item(attr(m, "Literal").get(), str("by_underscore").get());
    Ref rule = item(attr(m, "Optional").get(), literal.get());
    check(PyModule_AddObjectRef(m, "AggregationRuleType", rule.get()));
}

// ---- FormParsingOptions ----------------------------------------------------

// Class body of FormParsingOptions, filled in by types.new_class.
Ref form_parsing_options_body(Args& a) {
    PyObject* ns = a[0];
    dict_set(ns, "__module__", attr(require_module(), "__name__").get());
    dict_set(ns, "__qualname__", str("FormParsingOptions").get());
    Ref annotations = new_dict();
    for (const char* key : {"max_files", "max_fields", "max_part_size"}) dict_set(annotations.get(), key, str("int").get());
    dict_set(ns, "__annotations__", annotations.get());
    return none();
}

void define_form_parsing_options(PyObject* m) {
    // class FormParsingOptions(TypedDict, total=False), through the same
    // machinery a class statement uses (TypedDict resolves its own base).
    FunctionInfo fi;
    fi.name = "FormParsingOptions";
    fi.module = m;
    Ref body = make_function(fi, Params("FormParsingOptions", {req("ns")}), form_parsing_options_body);
    Ref bases = tuple({attr(m, "TypedDict").get()});
    Ref kwds = new_dict();
    dict_set(kwds.get(), "total", Py_False);
    Ref new_class = import_attr("types", "new_class");
    Ref cls = call(new_class.get(), {str("FormParsingOptions").get(), bases.get(), kwds.get(), body.get()});
    check(PyModule_AddObjectRef(m, "FormParsingOptions", cls.get()));
}

// ---- Web.aggregate ---------------------------------------------------------

Ref aggregate(Args& a) {
    PyObject* cls = a[0];
    PyObject* data = a[1];
    PyObject* rule = a[2];
    if (rule == Py_None) return Ref::borrow(data);
    static PyObject* by_underscore = leak(str("by_underscore"));
    if (!equal(rule, by_underscore)) raise_bare(PyExc_NotImplementedError);

    static PyObject* value_key = leak(str("__value"));
    Ref new_data = new_dict();
    Ref items = call_method(data, "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        auto [held_key, held_value] = unpack_pair(pair.get());
        PyObject* key = held_key.get();
        PyObject* value = held_value.get();
        Ref sep = attr(cls, "QEXBREAK");
        if (!contains(key, sep.get())) {
            PyObject* existing = dict_get(new_data.get(), key);
            if (existing && PyDict_Check(existing)) {
                check(PyObject_SetItem(existing, value_key, value));
            } else {
                dict_set(new_data.get(), key, value);
            }
            continue;
        }
        Ref parts = call_method(key, "split", {sep.get(), Ref::steal(PyLong_FromLong(1)).get()});
        Ref root = item(parts.get(), Ref::steal(PyLong_FromLong(0)).get());
        Ref sub = item(parts.get(), Ref::steal(PyLong_FromLong(1)).get());
        PyObject* parent = dict_get(new_data.get(), root.get());
        if (!parent || !PyDict_Check(parent)) {
            Ref fresh = new_dict();
            dict_set(fresh.get(), value_key, parent ? parent : Py_None);
            dict_set(new_data.get(), root.get(), fresh.get());
            parent = fresh.get();  // now held by new_data
        }
        check(PyObject_SetItem(parent, sub.get(), value));
    }
    if (PyErr_Occurred()) throw_pending();
    return new_data;
}

void define_aggregate(ClassBuilder& web, PyObject*) {
    web.classmethod("aggregate",
                    Params("aggregate",
                           {req("cls"), req("data", "Dict[str, Any]", Check::Dict),
                            opt("aggregation_rule", Py_None, "AggregationRuleType")},
                           "Dict[str, Any]"),
                    aggregate);
}

}  // namespace

ZV_MODULE_ITEM(1, define_is_upload_file_type);
ZV_MODULE_ITEM(2, define_form2dict);
ZV_MODULE_ITEM(3, define_aggregation_rule_type);
ZV_MODULE_ITEM(4, define_form_parsing_options);
ZV_MEMBER(30, define_aggregate);

}  // namespace zv
