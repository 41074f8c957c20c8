// The handle on what the native documents mirror (dataclasses-json,
// dataclasses, copy, abc), fetched once and kept for the process, and the
// reads of the library's shared state that a walk repeats at its start and
// after the caller's code ran.
#include "document_internal.hpp"

#include <structmember.h>  // after Python.h, which it needs on 3.10

#include <memory>

#include "error.hpp"

namespace zc::document_internal {

namespace {

// The attribute names of the Field slots, in FieldSlot order.
constexpr const char* kSlotNames[kSlotCount] = {"name", "type", "metadata", "_field_type"};

Library* g_lib = nullptr;

PyObject* keep(Ref r) { return r.release(); }

// A Field slot's offset when the class keeps it as a plain object slot.
Py_ssize_t member_offset(PyTypeObject* t, PyObject* name) {
    PyObject* d = _PyType_Lookup(t, name);
    if (!d || !Py_IS_TYPE(d, &PyMemberDescr_Type)) return -1;
    PyMemberDef* m = ((PyMemberDescrObject*)d)->d_member;
    if ((m->type != T_OBJECT_EX && m->type != T_OBJECT) || m->offset <= 0) return -1;
    return m->offset;
}

// A mappingproxy's object: its one field is the mapping it wraps.
struct ProxyLayout {
    PyObject_HEAD
    PyObject* mapping;
};

// `f` is the deepcopy the copy module defined, not one put in its place.
bool copy_modules_own(PyObject* f, PyObject* copy_globals) {
    if (!f || !PyFunction_Check(f) || PyFunction_GET_GLOBALS(f) != copy_globals) return false;
    PyObject* name = ((PyFunctionObject*)f)->func_qualname;
    return name && PyUnicode_Check(name) && PyUnicode_CompareWithASCIIString(name, "deepcopy") == 0;
}

// `name` in a module namespace; borrowed, null (no error) when absent.
PyObject* namespace_entry(PyObject* ns, PyObject* name) {
    if (!ns || !PyDict_CheckExact(ns)) return nullptr;
    PyObject* v = PyDict_GetItemWithError(ns, name);
    if (!v) PyErr_Clear();
    return v;
}

// `holder`.`name` for a module, read from its namespace alone (no module
// __getattr__); borrowed, null (no error) when not provable that way.
PyObject* module_entry(PyObject* holder, PyObject* name) {
    if (!holder || !PyModule_CheckExact(holder)) return nullptr;
    return namespace_entry(PyModule_GetDict(holder), name);
}

}  // namespace

Library* library() {
    if (g_lib) return g_lib;
    auto lib = std::make_unique<Library>();
    lib->asdict = keep(import_attr("dataclasses_json.core", "_asdict"));
    lib->undefined = keep(import_attr("dataclasses_json.core", "_handle_undefined_parameters_safe"));
    lib->overrides = keep(import_attr("dataclasses_json.core", "_user_overrides_or_exts"));
    lib->encode = keep(import_attr("dataclasses_json.core", "_encode_overrides"));
    Ref core = import("dataclasses_json.core");
    lib->core_globals = keep(Ref::borrow(check(PyModule_GetDict(core.get()))));
    Ref mixin = import_attr("dataclasses_json", "DataClassJsonMixin");
    lib->mixin_to_dict = keep(attr(mixin.get(), "to_dict"));
    Ref letter_case = import_attr("dataclasses_json", "LetterCase");
    lib->camelcase = keep(attr(letter_case.get(), "CAMEL"));
    Ref copy_module = import("copy");
    PyObject* copy_globals = check(PyModule_GetDict(copy_module.get()));
    PyObject* deepcopy = dict_get(copy_globals, cached_name("deepcopy"));
    if (copy_modules_own(deepcopy, copy_globals)) lib->deepcopy = keep(Ref::borrow(deepcopy));
    Ref dataclasses = import("dataclasses");
    lib->field_type = keep(attr(dataclasses.get(), "Field"));
    lib->field_marker = keep(attr_or_null(dataclasses.get(), "_FIELD"));
    lib->empty_metadata = keep(attr_or_null(dataclasses.get(), "_EMPTY_METADATA"));
    lib->cache_token = keep(import_attr("abc", "get_cache_token"));
    lib->mapping = keep(import_attr("collections.abc", "Mapping"));
    lib->collection = keep(import_attr("collections.abc", "Collection"));
    lib->enum_type = keep(import_attr("enum", "Enum"));
    lib->enum_deepcopy = keep(Ref::borrow(_PyType_Lookup((PyTypeObject*)lib->enum_type, cached_name("__deepcopy__"))));
    lib->text_like = keep(tuple({(PyObject*)&PyUnicode_Type, (PyObject*)&PyBytes_Type, lib->enum_type}));
    lib->object_class = keep(Ref::borrow(_PyType_Lookup(&PyBaseObject_Type, cached_name("__class__"))));
    if (!PyType_Check(lib->field_type)) raise(PyExc_RuntimeError, "dataclasses.Field is not a class");
    for (int s = 0; s < kSlotCount; ++s) {
        lib->slot_name[s] = cached_name(kSlotNames[s]);
        lib->slot_offset[s] = member_offset((PyTypeObject*)lib->field_type, lib->slot_name[s]);
    }
    lib->n_to_dict = cached_name("to_dict");
    lib->n_class = cached_name("__class__");
    lib->n_mro = cached_name("__mro__");
    lib->n_dict = cached_name("__dict__");
    lib->n_dataclass_fields = cached_name("__dataclass_fields__");
    lib->n_config = cached_name("dataclass_json_config");
    lib->n_letter_case = cached_name("letter_case");
    lib->n_lib = cached_name("dataclasses_json");
    lib->n_deepcopy = cached_name("__deepcopy__");
    lib->n_encoders = cached_name("encoders");
    lib->n_decoders = cached_name("decoders");
    lib->n_mm_fields = cached_name("mm_fields");
    lib->n_card = cached_name("card");
    lib->n_data = cached_name("data");
    lib->n_to = cached_name("to");
    lib->n_cfg = cached_name("cfg");
    lib->n_global_config = cached_name("global_config");
    lib->n_copy = cached_name("copy");
    lib->n_deepcopy_fn = cached_name("deepcopy");
    lib->proxy_readable = PyDictProxy_Type.tp_basicsize == (Py_ssize_t)sizeof(ProxyLayout);
    if (!lib->object_class) raise(PyExc_RuntimeError, "object.__class__ not found");
    g_lib = lib.release();
    return g_lib;
}

int library_standard(Library* lib) {
    // `copy.deepcopy(obj)` in dataclasses-json's module: what copying a
    // value the walk keeps as it is (an atom) would call.
    if (!lib->deepcopy) return 0;
    PyObject* copy = namespace_entry(lib->core_globals, lib->n_copy);
    if (module_entry(copy, lib->n_deepcopy_fn) != lib->deepcopy) return 0;
    // `cfg.global_config.encoders` (decoders, mm_fields): read the same way
    // when that runs no code, and empty.
    PyObject* config = module_entry(namespace_entry(lib->core_globals, lib->n_cfg), lib->n_global_config);
    if (!config) return 0;
    Ref held = Ref::borrow(config);  // a module entry: kept while it is read
    PyTypeObject* t = Py_TYPE(config);
    if (t->tp_getattro != PyObject_GenericGetAttr) return 0;
    for (PyObject* name : {lib->n_encoders, lib->n_decoders, lib->n_mm_fields}) {
        if (!plain_attribute(t, name)) return 0;
        PyObject* m = PyObject_GenericGetAttr(config, name);
        if (!m) {
            // The library meets the same failure in its turn.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
            PyErr_Clear();
            return 0;
        }
        bool empty = PyDict_CheckExact(m) && PyDict_GET_SIZE(m) == 0;
        Py_DECREF(m);
        if (!empty) return 0;
    }
    return 1;
}

PyObject* plain_metadata(Library* lib, PyObject* metadata) {
    // Read-only proxies cannot wrap themselves: the chain ends.
    while (metadata && Py_IS_TYPE(metadata, &PyDictProxy_Type) && lib->proxy_readable)
        metadata = ((ProxyLayout*)metadata)->mapping;
    return metadata && PyDict_CheckExact(metadata) ? metadata : nullptr;
}

bool read_token(Library* lib, unsigned long long* token) {
    PyObject* t = PyObject_CallNoArgs(lib->cache_token);
    if (!t) return false;
    *token = PyLong_AsUnsignedLongLong(t);
    Py_DECREF(t);
    return !(*token == ~0ull && PyErr_Occurred());
}

bool builtins_plain(Library* lib) {
    for (PyTypeObject* t : {&PyUnicode_Type, &PyLong_Type, &PyFloat_Type, &PyBool_Type, Py_TYPE(Py_None),
                            &PyList_Type, &PyTuple_Type})
        if (subclass(t, lib->mapping) != 0) return false;
    for (PyTypeObject* t : {&PyLong_Type, &PyFloat_Type, &PyBool_Type, Py_TYPE(Py_None)})
        if (subclass(t, lib->collection) != 0) return false;
    return subclass(&PyDict_Type, lib->mapping) == 1;
}

}  // namespace zc::document_internal
