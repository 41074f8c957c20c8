// What the pieces of the native card document path share: the handle on
// the library it mirrors, the per-type plans, and the small reads made on
// every value or plan check (inline: they sit on the walk's hot path). The
// public interface, and the line between the native path and
// dataclasses-json, are in document.hpp.
#pragma once
#include <Python.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ref.hpp"

namespace zc::document_internal {

// ---- the library handle (document_library.cpp) ----------------------------------------------------

// The slots of dataclasses.Field a record plan reads.
enum FieldSlot { kSlotName, kSlotType, kSlotMetadata, kSlotKind, kSlotCount };

// What the conversion mirrors, fetched once and kept for the process.
// dataclasses-json looks its global configuration and `copy.deepcopy` up
// through its module's globals at each conversion: those are read again
// (library_standard) rather than kept.
struct Library {
    PyObject* asdict;         // dataclasses_json.core._asdict
    PyObject* undefined;      // dataclasses_json.core._handle_undefined_parameters_safe
    PyObject* overrides;      // dataclasses_json.core._user_overrides_or_exts
    PyObject* encode;         // dataclasses_json.core._encode_overrides
    PyObject* core_globals;   // dataclasses_json.core's namespace, where `cfg` and `copy` are looked up
    PyObject* mixin_to_dict;  // DataClassJsonMixin.to_dict
    PyObject* camelcase;      // LetterCase.CAMEL
    PyObject* deepcopy;       // the copy module's own deepcopy, or null when it was already replaced
    PyObject* field_type;     // dataclasses.Field
    PyObject* field_marker;   // dataclasses._FIELD: what marks a real field (not a ClassVar or InitVar)
    PyObject* empty_metadata; // dataclasses._EMPTY_METADATA: the read-only mapping of fields without metadata
    PyObject* cache_token;    // abc.get_cache_token: changes with every ABC registration
    PyObject* mapping;        // collections.abc.Mapping
    PyObject* collection;     // collections.abc.Collection
    PyObject* text_like;      // (str, bytes, Enum)
    PyObject* enum_type;      // enum.Enum
    PyObject* enum_deepcopy;  // Enum.__deepcopy__ (3.12 on; null before, where copying runs __reduce_ex__)
    PyObject* object_class;   // object.__class__ (the descriptor)
    // Where each Field slot lives in the object, or -1 to read it as an attribute.
    Py_ssize_t slot_offset[kSlotCount];
    PyObject* slot_name[kSlotCount];
    // Whether the builtin types keep their standard ABC answers, as of `builtins_token`.
    unsigned long long builtins_token = ~0ull;
    bool builtins_plain = false;
    // Whether a mappingproxy's wrapped mapping can be read from its object (see plain_metadata).
    bool proxy_readable = false;
    PyObject *n_to_dict, *n_class, *n_mro, *n_dict, *n_dataclass_fields, *n_config, *n_letter_case, *n_lib,
        *n_deepcopy, *n_encoders, *n_decoders, *n_mm_fields, *n_card, *n_data, *n_to, *n_cfg, *n_global_config,
        *n_copy, *n_deepcopy_fn;
};

// Fetched on first use; PyError when the library cannot be read.
Library* library();

// Reads an object attribute the way generic attribute access does, without
// raising AttributeError: 1 found (new reference), 0 absent, -1 error.
inline int lookup_attr(PyObject* o, PyObject* name, PyObject** out) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(o, name, out);
#else
    return _PyObject_LookupAttr(o, name, out);
#endif
}

// A Field slot as a new reference, or null (no error) when unset.
inline PyObject* read_slot(Library* lib, PyObject* f, int s) {
    if (lib->slot_offset[s] > 0) {
        PyObject* v = *(PyObject**)((char*)f + lib->slot_offset[s]);
        Py_XINCREF(v);
        return v;
    }
    PyObject* v = PyObject_GetAttr(f, lib->slot_name[s]);
    if (!v) PyErr_Clear();
    return v;
}

// The Field slot still holds `expected`; never runs code when the slot is a plain one.
inline bool slot_is(Library* lib, PyObject* f, int s, PyObject* expected) {
    if (lib->slot_offset[s] > 0) return *(PyObject**)((char*)f + lib->slot_offset[s]) == expected;
    PyObject* v = read_slot(lib, f, s);
    Py_XDECREF(v);
    return v == expected;
}

// Reading `name` from an instance of `t` runs no code: the class has nothing
// under that name that computes a value (properties and other descriptors; a
// slot or a function is fine).
inline bool plain_attribute(PyTypeObject* t, PyObject* name) {
    PyObject* d = _PyType_Lookup(t, name);
    return !d || !Py_TYPE(d)->tp_descr_get || Py_IS_TYPE(d, &PyMemberDescr_Type) || PyFunction_Check(d);
}

// 1 when the conversion as dataclasses-json would run it now is the one the
// native path mirrors: its global maps, read through its module as it reads
// them, are all empty, and `copy.deepcopy` is the copy module's own. 0 when
// not (or not provable without running code), -1 on error.
int library_standard(Library* lib);

// The exact dict a field's metadata answers `get` from, when asking it runs
// no code: the metadata itself, or the dict its read-only proxies wrap.
// Borrowed; null (no error) for anything else.
PyObject* plain_metadata(Library* lib, PyObject* metadata);

// The ABC registry state (abc.get_cache_token()); false with the error set.
bool read_token(Library* lib, unsigned long long* token);

// issubclass(t, cls) with failures counted as "not provable" (-1).
inline int subclass(PyTypeObject* t, PyObject* cls) {
    int r = PyObject_IsSubclass((PyObject*)t, cls);
    if (r < 0) PyErr_Clear();
    return r;
}

// The builtin types the walk converts without a plan still answer the ABC
// checks as they do by default (nobody registered them as mappings).
bool builtins_plain(Library* lib);

// ---- per-type plans (document_plans.cpp) ----------------------------------------------------------

enum class Kind : unsigned char {
    Atom,      // copying answers the object itself
    List,      // exact list or tuple
    Set,       // exact set or frozenset
    Dict,      // exact dict
    Record,    // a dataclass
    Deepcopy,  // copy.deepcopy(value)
    Library,   // dataclasses-json's own conversion
};

struct Field {
    Ref name;  // attribute name
    Ref key;   // output key
};

// A point of a walk: a check made at the same point still holds, since no
// code of the caller's ran in between.
struct Moment {
    uint64_t walk = 0, callouts = 0;
    bool operator==(const Moment&) const = default;
};

// One entry of a class's __dataclass_fields__ as the plan saw it.
struct FieldEntry {
    Ref key, field;
    bool is_field = false;  // a dataclasses.Field (its slots below), not something else
    Ref slot[kSlotCount];
    bool metadata_plain = false;  // the shared empty mapping, or an exact dict (below) or a proxy of one
    Ref metadata_dict;            // that dict, looked into on every use (empty for the shared mapping)
    int configured = 0;           // a real field's metadata holds the library's key (-1: failed to tell)
};

struct TypeInfo {
    unsigned int tag = 0;
    Kind kind = Kind::Library;
    bool native = false;  // Record: the plan is proven identical
    std::vector<Field> fields;
    Ref card_tag;  // Record: the document's type tag, or empty (StopIteration)
    Ref alive;     // weak reference to the type, to purge dead entries
    // What a record plan read outside the type object, to see it unchanged
    // (`watched`; otherwise the plan depends on the type alone).
    bool watched = false;
    Ref fields_dict;                               // the class's __dataclass_fields__
    std::vector<FieldEntry> entries;               // its entries, in order
    Ref config;                                    // the class's dataclass_json_config, or empty
    std::vector<std::pair<Ref, Ref>> config_items; // its entries, in order, when a dict
    // Every other kind: the ABC registry state it was classified under.
    unsigned long long token = 0;
    mutable Moment checked;  // when the plan was last found to hold
};
using InfoPtr = std::shared_ptr<const TypeInfo>;

// The interpreter's version tag of a type: it changes whenever the type or
// one of its bases is modified, so a plan is valid while the tag is and
// while what it read outside the type is unchanged. 0 when the interpreter
// gives none (the plan is then rebuilt on every use).
inline unsigned int type_tag(PyTypeObject* t) {
#if PY_VERSION_HEX >= 0x030C0000
    if (!PyUnstable_Type_AssignVersionTag(t)) return 0;
#else
    if (!PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG) || t->tp_version_tag == 0) {
        (void)_PyType_Lookup(t, library()->n_to_dict);  // assigns a tag when it can
        if (!PyType_HasFeature(t, Py_TPFLAGS_VALID_VERSION_TAG)) return 0;
    }
#endif
    return t->tp_version_tag;
}

// The snapshot still describes what dataclasses-json reads from the class
// (identity checks only; see document_plans.cpp).
bool plan_holds(Library* lib, PyTypeObject* t, const TypeInfo& info);

// dataclasses-json reads the fields table and the configuration through the
// record itself: an instance holding either of its own takes the library's path.
bool instance_plain(Library* lib, PyObject* v, const TypeInfo& info);

// Never fails: what cannot be classified goes to the library. `token` is
// the ABC registry state the caller read last, `now` the point of its walk.
InfoPtr info_for(Library* lib, PyTypeObject* t, unsigned long long token, Moment now);

}  // namespace zc::document_internal
