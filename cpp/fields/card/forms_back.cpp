// Sub-task forms read from the model's answer turn into the real record
// classes they stand for, so the caller never holds a form.
#include "forms_back.hpp"

#include <memory>

namespace zcard {

using namespace zc;

namespace {

// The forms of one call: which real class each stands for and which of the
// record's own fields may hold forms.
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
            dict_set(out.get(), PyTuple_GET_ITEM(pair, 0), real_records(PyTuple_GET_ITEM(pair, 1), forms).get());
        }
        return out;
    }
    return Ref::borrow(value);
}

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

}  // namespace

Ref forms_to_records_hook(PyObject* record_name, PyObject* walked, PyObject* forms) {
    auto c = std::make_unique<RecordConversion>();
    c->walked = Ref::borrow(walked);
    c->forms = Ref::borrow(forms);
    FunctionInfo info;
    info.name = "__post_init__";
    info.qualname = utf8(record_name) + ".__post_init__";
    info.module = require_module();
    Ref closure = wrap_closure(std::move(c));
    info.closure = closure.get();
    return make_function(info, Params("__post_init__", {req("self")}), forms_to_records);
}

}  // namespace zcard
