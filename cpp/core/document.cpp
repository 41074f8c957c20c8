// Native card documents; the line between the native path and
// dataclasses-json is described in document.hpp.
#include "document.hpp"

#include <structmember.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error.hpp"
#include "nesting.hpp"

namespace zc {

namespace {

// The slots of dataclasses.Field a record plan reads.
enum FieldSlot { kSlotName, kSlotType, kSlotMetadata, kSlotKind, kSlotCount };
constexpr const char* kSlotNames[kSlotCount] = {"name", "type", "metadata", "_field_type"};

// What the conversion mirrors, fetched once and kept for the process.
struct Library {
    PyObject* asdict;         // dataclasses_json.core._asdict
    PyObject* undefined;      // dataclasses_json.core._handle_undefined_parameters_safe
    PyObject* overrides;      // dataclasses_json.core._user_overrides_or_exts
    PyObject* encode;         // dataclasses_json.core._encode_overrides
    PyObject* global_config;  // dataclasses_json.cfg.global_config
    PyObject* mixin_to_dict;  // DataClassJsonMixin.to_dict
    PyObject* camelcase;      // LetterCase.CAMEL
    PyObject* deepcopy;       // copy.deepcopy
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
    PyObject *n_to_dict, *n_class, *n_mro, *n_dict, *n_dataclass_fields, *n_config, *n_letter_case, *n_lib,
        *n_deepcopy, *n_encoders, *n_decoders, *n_mm_fields, *n_card, *n_data, *n_to;
};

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

Library* library() {
    if (g_lib) return g_lib;
    auto lib = std::make_unique<Library>();
    lib->asdict = keep(import_attr("dataclasses_json.core", "_asdict"));
    lib->undefined = keep(import_attr("dataclasses_json.core", "_handle_undefined_parameters_safe"));
    lib->overrides = keep(import_attr("dataclasses_json.core", "_user_overrides_or_exts"));
    lib->encode = keep(import_attr("dataclasses_json.core", "_encode_overrides"));
    lib->global_config = keep(import_attr("dataclasses_json.cfg", "global_config"));
    Ref mixin = import_attr("dataclasses_json", "DataClassJsonMixin");
    lib->mixin_to_dict = keep(attr(mixin.get(), "to_dict"));
    Ref letter_case = import_attr("dataclasses_json", "LetterCase");
    lib->camelcase = keep(attr(letter_case.get(), "CAMEL"));
    lib->deepcopy = keep(import_attr("copy", "deepcopy"));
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
    if (!lib->object_class) raise(PyExc_RuntimeError, "object.__class__ not found");
    g_lib = lib.release();
    return g_lib;
}

// Reads an object attribute the way generic attribute access does, without
// raising AttributeError: 1 found (new reference), 0 absent, -1 error.
int lookup_attr(PyObject* o, PyObject* name, PyObject** out) {
#if PY_VERSION_HEX >= 0x030D0000
    return PyObject_GetOptionalAttr(o, name, out);
#else
    return _PyObject_LookupAttr(o, name, out);
#endif
}

// A Field slot as a new reference, or null (no error) when unset.
PyObject* read_slot(Library* lib, PyObject* f, int s) {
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
bool slot_is(Library* lib, PyObject* f, int s, PyObject* expected) {
    if (lib->slot_offset[s] > 0) return *(PyObject**)((char*)f + lib->slot_offset[s]) == expected;
    PyObject* v = read_slot(lib, f, s);
    Py_XDECREF(v);
    return v == expected;
}

// 1 when dataclasses-json's global maps are all empty, 0 when not, -1 on error.
int global_config_empty(Library* lib) {
    for (PyObject* name : {lib->n_encoders, lib->n_decoders, lib->n_mm_fields}) {
        PyObject* m = PyObject_GetAttr(lib->global_config, name);
        if (!m) return -1;
        Py_ssize_t n = PyObject_Size(m);
        Py_DECREF(m);
        if (n < 0) return -1;
        if (n) return 0;
    }
    return 1;
}

bool read_token(Library* lib, unsigned long long* token) {
    PyObject* t = PyObject_CallNoArgs(lib->cache_token);
    if (!t) return false;
    *token = PyLong_AsUnsignedLongLong(t);
    Py_DECREF(t);
    return !(*token == ~0ull && PyErr_Occurred());
}

// issubclass(t, cls) with failures counted as "not provable" (-1).
int subclass(PyTypeObject* t, PyObject* cls) {
    int r = PyObject_IsSubclass((PyObject*)t, cls);
    if (r < 0) PyErr_Clear();
    return r;
}

// The builtin types the walk converts without a plan still answer the ABC
// checks as they do by default (nobody registered them as mappings).
bool builtins_plain(Library* lib) {
    for (PyTypeObject* t : {&PyUnicode_Type, &PyLong_Type, &PyFloat_Type, &PyBool_Type, Py_TYPE(Py_None),
                            &PyList_Type, &PyTuple_Type})
        if (subclass(t, lib->mapping) != 0) return false;
    for (PyTypeObject* t : {&PyLong_Type, &PyFloat_Type, &PyBool_Type, Py_TYPE(Py_None)})
        if (subclass(t, lib->collection) != 0) return false;
    return subclass(&PyDict_Type, lib->mapping) == 1;
}

// ---- per-type plans -------------------------------------------------------------------------------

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
    bool metadata_editable = false;  // not the shared empty mapping: looked into on every use
    int configured = 0;              // a real field's metadata holds the library's key (-1: failed to tell)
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


std::unordered_map<PyTypeObject*, InfoPtr>* g_cache = nullptr;
size_t g_purge_at = 256;

// The interpreter's version tag of a type: it changes whenever the type or
// one of its bases is modified, so a plan is valid while the tag is and
// while what it read outside the type is unchanged. 0 when the interpreter
// gives none (the plan is then rebuilt on every use).
unsigned int type_tag(PyTypeObject* t) {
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

// Reading `name` from an instance runs no code: the class has nothing under
// that name that computes a value (properties and other descriptors; a slot
// or a function is fine).
bool plain_attribute(PyTypeObject* t, PyObject* name) {
    PyObject* d = _PyType_Lookup(t, name);
    return !d || !Py_TYPE(d)->tp_descr_get || Py_IS_TYPE(d, &PyMemberDescr_Type) || PyFunction_Check(d);
}

// Takes what dataclasses-json will read from the class besides the class
// object itself: its configuration and its fields table, with each entry's
// slots. False when the class holds no such table.
bool take_snapshot(Library* lib, PyTypeObject* t, TypeInfo& info) {
    PyObject* table = _PyType_Lookup(t, lib->n_dataclass_fields);
    if (!table || !PyDict_CheckExact(table) || !lib->field_marker) return false;
    PyObject* config = _PyType_Lookup(t, lib->n_config);
    info.fields_dict = Ref::borrow(table);
    info.config = Ref::borrow(config);
    if (config && PyDict_CheckExact(config)) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(config, &pos, &k, &v)) info.config_items.emplace_back(Ref::borrow(k), Ref::borrow(v));
    }
    Py_ssize_t pos = 0;
    PyObject *k, *f;
    while (PyDict_Next(table, &pos, &k, &f)) {
        info.entries.push_back(FieldEntry{Ref::borrow(k), Ref::borrow(f)});
        FieldEntry& e = info.entries.back();
        e.is_field = Py_IS_TYPE(f, (PyTypeObject*)lib->field_type);
        if (!e.is_field) continue;
        for (int s = 0; s < kSlotCount; ++s) e.slot[s] = Ref::steal_nullable(read_slot(lib, f, s));
        PyObject* metadata = e.slot[kSlotMetadata].get();
        e.metadata_editable = metadata != lib->empty_metadata;
        if (metadata && e.slot[kSlotKind].get() == lib->field_marker) {
            e.configured = PySequence_Contains(metadata, lib->n_lib);
            if (e.configured < 0) PyErr_Clear();
        }
    }
    return true;
}

// The record plan: fields and keys, or `native` false when dataclasses-json
// might do anything else with this class. Decided on the snapshot.
void plan_record(Library* lib, PyTypeObject* t, TypeInfo& info) {
    PyObject* type = (PyObject*)t;
    // The type tag of a document: first class of the MRO that was itself made a dataclass.
    if (Ref mro = Ref::steal_nullable(PyObject_GetAttr(type, lib->n_mro)); mro && PyTuple_Check(mro.get())) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.get()); ++i) {
            PyObject* c = PyTuple_GET_ITEM(mro.get(), i);
            if (!PyType_Check(c)) return;
            // The class's own namespace (`c.__dict__`).
            Ref d = Ref::steal_nullable(PyObject_GetAttr(c, lib->n_dict));
            if (!d) return;
            int has = PySequence_Contains(d.get(), lib->n_dataclass_fields);
            if (has < 0) return;
            if (has) {
                Ref name = Ref::steal_nullable(PyObject_GetAttr(c, cached_name("__name__")));
                if (!name) return;
                info.card_tag = name;
                break;
            }
        }
    } else {
        return;
    }
    // Field values are read as plain attributes, so reading them twice (depth
    // scan, then conversion) is the same as reading them once.
    if (t->tp_getattro != PyObject_GenericGetAttr) return;
    if (!(info.watched = take_snapshot(lib, t, info))) return;

    // What instances read as `dataclass_json_config`: the class's value, when
    // it is plain data holding nothing but a camelCase (or no) letter case.
    PyObject* config = info.config.get();
    if (config && config != Py_None && !PyDict_CheckExact(config)) return;
    PyObject* letter_case = nullptr;
    for (const auto& [k, v] : info.config_items) {
        if (!PyUnicode_CheckExact(k.get()) || PyUnicode_Compare(k.get(), lib->n_letter_case) != 0) return;
        if (v.get() != Py_None && v.get() != lib->camelcase) return;
        if (v.get() != Py_None) letter_case = v.get();
    }

    // The fields, as dataclasses.fields() lists them: the entries of the
    // fields table marked as real fields, in order.
    Ref seen = Ref::steal_nullable(PySet_New(nullptr));
    if (!seen) return;
    std::vector<Field> out;
    for (const FieldEntry& e : info.entries) {
        if (!e.is_field) return;
        if (e.slot[kSlotKind].get() != lib->field_marker) continue;
        PyObject* name = e.slot[kSlotName].get();
        if (!name || !PyUnicode_CheckExact(name) || !plain_attribute(t, name)) return;
        // Field-level configuration goes to the library; so does a mapping
        // whose answers could differ between `in` and `get`.
        PyObject* metadata = e.slot[kSlotMetadata].get();
        if (!metadata || !(PyDict_CheckExact(metadata) || Py_IS_TYPE(metadata, &PyDictProxy_Type)) ||
            e.configured != 0)
            return;
        // dataclasses-json looks the declared type up in its global maps.
        PyObject* declared = e.slot[kSlotType].get();
        if (!declared || PyObject_Hash(declared) == -1) return;
        Ref key = letter_case ? Ref::steal_nullable(PyObject_CallOneArg(letter_case, name)) : Ref::borrow(name);
        if (!key || !PyUnicode_CheckExact(key.get())) return;
        int dup = PySet_Contains(seen.get(), key.get());
        if (dup != 0 || PySet_Add(seen.get(), key.get()) < 0) return;
        PyObject* n = Ref::borrow(name).release();
        PyUnicode_InternInPlace(&n);
        PyObject* interned_key = key.release();
        PyUnicode_InternInPlace(&interned_key);
        out.push_back(Field{Ref::steal_nullable(n), Ref::steal_nullable(interned_key)});
    }
    info.fields = std::move(out);
    info.native = true;
}

// The snapshot still describes what dataclasses-json reads from the class:
// the same fields table with the same entries, each field with the same
// name, type, metadata (configured or not, as it was) and kind, and the same
// class configuration. Identity checks only, and one lookup per field that
// carries metadata of its own.
bool plan_holds(Library* lib, PyTypeObject* t, const TypeInfo& info) {
    PyObject* table = _PyType_Lookup(t, lib->n_dataclass_fields);
    if (table != info.fields_dict.get() || PyDict_GET_SIZE(table) != (Py_ssize_t)info.entries.size()) return false;
    Py_ssize_t pos = 0;
    size_t i = 0;
    PyObject *k, *f;
    while (PyDict_Next(table, &pos, &k, &f)) {
        if (i >= info.entries.size()) return false;
        const FieldEntry& e = info.entries[i++];
        if (k != e.key.get() || f != e.field.get()) return false;
        if (!e.is_field) continue;
        for (int s = 0; s < kSlotCount; ++s)
            if (!slot_is(lib, f, s, e.slot[s].get())) return false;
        if (e.metadata_editable && e.slot[kSlotMetadata] && e.slot[kSlotKind].get() == lib->field_marker) {
            int has = PySequence_Contains(e.slot[kSlotMetadata].get(), lib->n_lib);
            if (has < 0) PyErr_Clear();
            if (has != e.configured) return false;
        }
    }
    if (i != info.entries.size()) return false;
    PyObject* config = _PyType_Lookup(t, lib->n_config);
    if (config != info.config.get()) return false;
    if (config && PyDict_CheckExact(config)) {
        if (PyDict_GET_SIZE(config) != (Py_ssize_t)info.config_items.size()) return false;
        pos = 0;
        i = 0;
        PyObject* v;
        while (PyDict_Next(config, &pos, &k, &v)) {
            if (i >= info.config_items.size()) return false;
            const auto& [key, value] = info.config_items[i++];
            if (k != key.get() || v != value.get()) return false;
        }
    }
    return true;
}

// dataclasses-json reads the fields table and the configuration through the
// record itself: an instance holding either of its own takes the library's path.
bool instance_plain(Library* lib, PyObject* v, const TypeInfo& info) {
    PyObject* got = nullptr;
    int r = lookup_attr(v, lib->n_dataclass_fields, &got);
    bool same = r > 0 && got == info.fields_dict.get();
    Py_XDECREF(got);
    if (r < 0) PyErr_Clear();
    if (!same) return false;
    got = nullptr;
    r = lookup_attr(v, lib->n_config, &got);
    same = r >= 0 && got == info.config.get();
    Py_XDECREF(got);
    if (r < 0) PyErr_Clear();
    return same;
}

std::shared_ptr<TypeInfo> classify(Library* lib, PyTypeObject* t) {
    auto info = std::make_shared<TypeInfo>();
    PyObject* type = (PyObject*)t;
    info->kind = Kind::Library;
    // Class objects (a dataclass given as a value is converted as one) and
    // objects whose __class__ is not their type answer the library's way.
    if (PyType_IsSubtype(t, &PyType_Type)) return info;
    if (_PyType_Lookup(t, lib->n_class) != lib->object_class) return info;

    int is_record = PyObject_HasAttr(type, lib->n_dataclass_fields);
    if (is_record) {
        info->kind = Kind::Record;
        plan_record(lib, t, *info);
        if (PyErr_Occurred()) PyErr_Clear();
        return info;
    }
    int mapping = subclass(t, lib->mapping);
    if (mapping < 0) return info;
    if (mapping) {
        if (t == &PyDict_Type) info->kind = Kind::Dict;
        return info;
    }
    int collection = subclass(t, lib->collection);
    int text_like = subclass(t, lib->text_like);
    if (collection < 0 || text_like < 0) return info;
    if (collection && !text_like) {
        if (t == &PyList_Type || t == &PyTuple_Type) info->kind = Kind::List;
        if (t == &PySet_Type || t == &PyFrozenSet_Type) info->kind = Kind::Set;
        return info;
    }
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type ||
        t == Py_TYPE(Py_None) || t == &PyBytes_Type || t == &PyComplex_Type) {
        info->kind = Kind::Atom;
        return info;
    }
    int is_enum = subclass(t, lib->enum_type);
    if (is_enum < 0) return info;
    if (is_enum && lib->enum_deepcopy && _PyType_Lookup(t, lib->n_deepcopy) == lib->enum_deepcopy) {
        info->kind = Kind::Atom;
        return info;
    }
    info->kind = Kind::Deepcopy;
    return info;
}

void purge_dead() {
    // Plans hold what their class read (fields, metadata); releasing it may
    // run code that plans again, so it is released once the table is whole.
    std::vector<InfoPtr> dead;
    for (auto it = g_cache->begin(); it != g_cache->end();) {
        PyObject* referent = PyWeakref_GetObject(it->second->alive.get());
        if (!referent || referent == Py_None) {
            dead.push_back(std::move(it->second));
            it = g_cache->erase(it);
        } else {
            ++it;
        }
    }
    g_purge_at = std::max<size_t>(256, g_cache->size() * 2);
}

// A cached plan answers for `t` now: records while what they read is
// unchanged, every other kind while no class was registered with an ABC.
bool still_valid(Library* lib, PyTypeObject* t, const TypeInfo& info, unsigned long long token) {
    if (info.kind == Kind::Record) return !info.watched || plan_holds(lib, t, info);
    return info.token == token;
}

// Never fails: what cannot be classified goes to the library. `token` is
// the ABC registry state the caller read last, `now` the point of its walk.
InfoPtr info_for(Library* lib, PyTypeObject* t, unsigned long long token, Moment now) {
    if (!g_cache) g_cache = new std::unordered_map<PyTypeObject*, InfoPtr>();
    unsigned int tag = type_tag(t);
    if (tag) {
        auto it = g_cache->find(t);
        if (it != g_cache->end() && it->second->tag == tag) {
            InfoPtr cached = it->second;  // checking may run code that replaces the entry
            if (cached->checked == now) return cached;
            if (still_valid(lib, t, *cached, token)) {
                cached->checked = now;
                return cached;
            }
        }
    }
    std::shared_ptr<TypeInfo> info = classify(lib, t);
    info->token = token;
    info->checked = now;
    // Classifying runs Python code; keep the plan only if the type stayed as it was.
    if (tag && type_tag(t) == tag) {
        info->tag = tag;
        info->alive = Ref::steal_nullable(PyWeakref_NewRef((PyObject*)t, nullptr));
        if (!info->alive) {
            PyErr_Clear();
            return info;
        }
        if (g_cache->size() >= g_purge_at) purge_dead();
        InfoPtr replaced = std::exchange((*g_cache)[t], info);  // released after the table is updated
    }
    return info;
}

// ---- the walk -------------------------------------------------------------------------------------
//
// The walk only reads until it meets a value whose conversion runs the
// caller's code (copying, dataclasses-json itself, hashing a key of a class
// of the caller's). Before the first such call it settles the depth question
// with a read-only scan of the whole card, so a tree that needs the library
// (deeper than a quarter of the recursion limit, or deeper than the
// interpreter's own guard allows here) is handed over before anything ran,
// and the library runs everything exactly once.

uint64_t g_walks = 0;

struct Walk {
    Library* lib;
    uint64_t serial = ++g_walks;
    PyObject* root = nullptr;              // the card (the caller holds it)
    const TypeInfo* root_info = nullptr;
    int depth = 0;
    int limit = 0;
    bool too_deep = false;  // unwinding to hand the whole card to the library
    bool settled = false;   // the depth is proven: the caller's code may run
    // Calls into the caller's code so far, and the count when the shared
    // state below was last read (each such call may have changed it).
    uint64_t callouts = 1, fresh_at = 0;
    unsigned long long token = 0;  // the ABC registry state
    bool library_only = false;     // dataclasses-json's global maps are in use

    Moment now() const { return Moment{serial, callouts}; }
};

// Reads again what the caller's code may have changed: the ABC registry and
// dataclasses-json's global maps.
bool refresh(Walk& w) {
    Library* lib = w.lib;
    w.fresh_at = w.callouts;
    if (!read_token(lib, &w.token)) return false;
    if (w.token != lib->builtins_token) {
        lib->builtins_plain = builtins_plain(lib);
        lib->builtins_token = w.token;
    }
    int empty = global_config_empty(lib);
    if (empty < 0) return false;
    w.library_only = !empty;
    return true;
}

// One level of nesting, counted against the quarter of the recursion limit
// and through the interpreter's own guard. Before the depth is settled an
// excess only marks the walk too deep (the library then decides); after,
// it is the RecursionError the library would meet.
class Level {
public:
    explicit Level(Walk& w) : w_(w) {
        if (++w_.depth > w_.limit) {
            refuse(nullptr);
            return;
        }
        try {
            guard_.emplace(" while building a card document");
        } catch (const PyError& e) {
            refuse(&e);
            return;
        }
        ok_ = true;
    }
    ~Level() { --w_.depth; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    bool ok() const { return ok_; }

private:
    void refuse(const PyError* e) {
        if (!w_.settled) {
            w_.too_deep = true;
        } else if (e) {
            e->restore();
        } else {
            PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while building a card document");
        }
    }
    Walk& w_;
    std::optional<NestingGuard> guard_;
    bool ok_ = false;
};

bool builtin_atom(PyTypeObject* t) {
    return t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type ||
           t == Py_TYPE(Py_None);
}

// How the walk treats `v`, with its plan when it has one.
Kind kind_of(Walk& w, PyObject* v, InfoPtr& info) {
    PyTypeObject* t = Py_TYPE(v);
    if (w.lib->builtins_plain) {
        if (builtin_atom(t)) return Kind::Atom;
        if (t == &PyList_Type || t == &PyTuple_Type) return Kind::List;
        if (t == &PyDict_Type) return Kind::Dict;
    }
    info = info_for(w.lib, t, w.token, w.now());
    if (info->kind == Kind::Record && !(info->native && instance_plain(w.lib, v, *info))) return Kind::Library;
    return info->kind;
}

// ---- the depth scan: reads only

bool fits(Walk& w, PyObject* v, int depth);

bool fits_record(Walk& w, PyObject* v, const TypeInfo& info, int depth) {
    for (const Field& f : info.fields) {
        PyObject* raw = PyObject_GetAttr(v, f.name.get());
        if (!raw) {
            PyErr_Clear();  // the conversion meets this failure in its turn
            continue;
        }
        bool ok = fits(w, raw, depth);
        Py_DECREF(raw);
        if (!ok) return false;
    }
    return true;
}

// The native levels below `v` (itself `depth` levels down) stay within the
// limit and the interpreter's guard.
bool fits(Walk& w, PyObject* v, int depth) {
    InfoPtr info;
    Kind kind = kind_of(w, v, info);
    if (kind != Kind::List && kind != Kind::Set && kind != Kind::Dict && kind != Kind::Record) return true;
    if (depth + 1 > w.limit) return false;
    try {
        NestingGuard guard(" while building a card document");
        switch (kind) {
            case Kind::List:
                if (PyTuple_CheckExact(v)) {
                    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i)
                        if (!fits(w, PyTuple_GET_ITEM(v, i), depth + 1)) return false;
                    return true;
                }
                for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
                    Ref item = Ref::borrow(PyList_GET_ITEM(v, i));
                    if (!fits(w, item.get(), depth + 1)) return false;
                }
                return true;
            case Kind::Set: {
                Ref it = Ref::steal_nullable(PyObject_GetIter(v));
                if (!it) {
                    PyErr_Clear();
                    return true;
                }
                while (Ref item = Ref::steal_nullable(PyIter_Next(it.get())))
                    if (!fits(w, item.get(), depth + 1)) return false;
                PyErr_Clear();
                return true;
            }
            case Kind::Dict: {
                Py_ssize_t pos = 0;
                PyObject *k, *val;
                while (PyDict_Next(v, &pos, &k, &val)) {
                    Ref key = Ref::borrow(k), value = Ref::borrow(val);
                    if (!fits(w, key.get(), depth + 1) || !fits(w, value.get(), depth + 1)) return false;
                }
                return true;
            }
            default:
                return fits_record(w, v, *info, depth + 1);
        }
    } catch (const PyError&) {
        return false;  // the interpreter's guard: too deep from here
    }
}

// Called before the caller's code first runs: false (nothing set) when the
// card must go to the library as a whole.
bool settle(Walk& w) {
    if (w.settled) return true;
    if (!fits_record(w, w.root, *w.root_info, 1)) {
        w.too_deep = true;
        return false;
    }
    w.settled = true;
    return true;
}

// Runs `f(v)`, code of the caller's that may change anything read so far.
PyObject* callout(Walk& w, PyObject* f, PyObject* v) {
    if (!settle(w)) return nullptr;
    PyObject* r = PyObject_CallOneArg(f, v);
    ++w.callouts;
    return r;
}

PyObject* convert(Walk& w, PyObject* v);

// What dataclasses-json does at the end of a record, for a record whose plan
// stopped holding while its values were converted: `out` holds them under
// the planned keys.
PyObject* finish_in_library(Walk& w, PyObject* v, const TypeInfo& info, PyObject* out) {
    Library* lib = w.lib;
    Ref kvs = Ref::steal_nullable(PyDict_New());
    if (!kvs) return nullptr;
    for (const Field& f : info.fields) {
        PyObject* value = PyDict_GetItemWithError(out, f.key.get());
        if (!value || PyDict_SetItem(kvs.get(), f.name.get(), value) < 0) {
            if (!PyErr_Occurred()) PyErr_SetObject(PyExc_KeyError, f.key.get());
            return nullptr;
        }
    }
    PyObject* args[] = {v, kvs.get(), lib->n_to};
    Ref handled = Ref::steal_nullable(PyObject_Vectorcall(lib->undefined, args, 3, nullptr));
    ++w.callouts;
    if (!handled) return nullptr;
    Ref copied = Ref::steal_nullable(PyObject_CallOneArg((PyObject*)&PyDict_Type, handled.get()));
    ++w.callouts;
    if (!copied) return nullptr;
    Ref overrides = Ref::steal_nullable(PyObject_CallOneArg(lib->overrides, v));
    ++w.callouts;
    if (!overrides) return nullptr;
    PyObject* r = PyObject_CallFunctionObjArgs(lib->encode, copied.get(), overrides.get(), nullptr);
    ++w.callouts;
    return r;
}

// The plan `info` still holds for `v` after the caller's code ran.
bool still_native(Walk& w, PyObject* v, PyTypeObject* t, const TypeInfo& info) {
    if (Py_TYPE(v) != t || !info.tag || type_tag(t) != info.tag) return false;
    if (w.callouts != w.fresh_at && !refresh(w)) return false;
    return !w.library_only && plan_holds(w.lib, t, info) && instance_plain(w.lib, v, info);
}

PyObject* convert_record(Walk& w, PyObject* v, const TypeInfo& info) {
    Level level(w);
    if (!level.ok()) return nullptr;
    PyTypeObject* t = Py_TYPE(v);
    uint64_t before = w.callouts;
    Ref out = Ref::steal_nullable(PyDict_New());
    if (!out) return nullptr;
    for (const Field& f : info.fields) {
        Ref raw = Ref::steal_nullable(PyObject_GetAttr(v, f.name.get()));
        if (!raw) return nullptr;
        Ref c = Ref::steal_nullable(convert(w, raw.get()));
        if (!c || PyDict_SetItem(out.get(), f.key.get(), c.get()) < 0) return nullptr;
    }
    // dataclasses-json reads the record's configuration again once its
    // values are converted; the caller's code may have changed it meanwhile.
    if (w.callouts != before) {
        if (!still_native(w, v, t, info)) {
            if (PyErr_Occurred()) return nullptr;
            return finish_in_library(w, v, info, out.get());
        }
    }
    return out.release();
}

PyObject* convert_list(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    if (PyTuple_CheckExact(v)) {
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        PyObject* out = PyList_New(n);
        if (!out) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* c = convert(w, PyTuple_GET_ITEM(v, i));
            if (!c) {
                Py_DECREF(out);
                return nullptr;
            }
            PyList_SET_ITEM(out, i, c);
        }
        return out;
    }
    // As the list iterator does: the size is read again at every step.
    PyObject* out = PyList_New(0);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
        PyObject* item = PyList_GET_ITEM(v, i);
        Py_INCREF(item);
        PyObject* c = convert(w, item);
        Py_DECREF(item);
        if (!c || PyList_Append(out, c) < 0) {
            Py_XDECREF(c);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(c);
    }
    return out;
}

PyObject* convert_iterable(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    PyObject* it = PyObject_GetIter(v);
    if (!it) return nullptr;
    PyObject* out = PyList_New(0);
    if (!out) {
        Py_DECREF(it);
        return nullptr;
    }
    while (PyObject* item = PyIter_Next(it)) {
        PyObject* c = convert(w, item);
        Py_DECREF(item);
        if (!c || PyList_Append(out, c) < 0) {
            Py_XDECREF(c);
            Py_DECREF(out);
            Py_DECREF(it);
            return nullptr;
        }
        Py_DECREF(c);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) {
        Py_DECREF(out);
        return nullptr;
    }
    return out;
}

// As dataclasses-json's `dict(... for k, v in obj.items())`: the items
// iterator refuses a dictionary whose size changed, and one that yields more
// items than it held when the iteration began (keys replaced under it).
PyObject* convert_dict(Walk& w, PyObject* v) {
    Level level(w);
    if (!level.ok()) return nullptr;
    Ref out = Ref::steal_nullable(PyDict_New());
    if (!out) return nullptr;
    const Py_ssize_t size = PyDict_GET_SIZE(v);
    Py_ssize_t left = size;
    Py_ssize_t pos = 0;
    PyObject *k, *val;
    for (;;) {
        if (PyDict_GET_SIZE(v) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
        if (!PyDict_Next(v, &pos, &k, &val)) break;
        if (left == 0) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary keys changed during iteration");
            return nullptr;
        }
        --left;
        Ref key = Ref::borrow(k), value = Ref::borrow(val);
        Ref ck = Ref::steal_nullable(convert(w, key.get()));
        if (!ck) return nullptr;
        Ref cv = Ref::steal_nullable(convert(w, value.get()));
        if (!cv) return nullptr;
        // Hashing a key of the caller's class runs its code.
        bool plain_key = builtin_atom(Py_TYPE(ck.get()));
        if (!plain_key && !settle(w)) return nullptr;
        int rc = PyDict_SetItem(out.get(), ck.get(), cv.get());
        if (!plain_key) ++w.callouts;
        if (rc < 0) return nullptr;
    }
    return out.release();
}

PyObject* convert(Walk& w, PyObject* v) {
    if (w.callouts != w.fresh_at && !refresh(w)) return nullptr;
    if (w.library_only) return callout(w, w.lib->asdict, v);
    InfoPtr info;
    switch (kind_of(w, v, info)) {
        case Kind::Atom:
            Py_INCREF(v);
            return v;
        case Kind::List:
            return convert_list(w, v);
        case Kind::Set:
            return convert_iterable(w, v);
        case Kind::Dict:
            return convert_dict(w, v);
        case Kind::Record:
            return convert_record(w, v, *info);
        case Kind::Deepcopy:
            return callout(w, w.lib->deepcopy, v);
        case Kind::Library:
            break;
    }
    return callout(w, w.lib->asdict, v);
}

// The card's own plan when its conversion is the standard one; null when
// `to_dict()` must answer. Reads the shared state the walk starts from.
InfoPtr standard_plan(Walk& w, PyObject* card) {
    Library* lib = w.lib;
    Ref cls = attr(card, lib->n_class);
    if (cls.get() != (PyObject*)Py_TYPE(card)) return nullptr;
    if (!refresh(w)) throw_pending();
    if (w.library_only) return nullptr;
    InfoPtr info = info_for(lib, Py_TYPE(card), w.token, w.now());
    if (info->kind != Kind::Record || !info->native || !instance_plain(lib, card, *info)) return nullptr;
    Ref to_dict = attr(card, lib->n_to_dict);
    if (!PyMethod_Check(to_dict.get()) || PyMethod_GET_FUNCTION(to_dict.get()) != lib->mixin_to_dict ||
        PyMethod_GET_SELF(to_dict.get()) != card)
        return nullptr;
    return info;
}

// Builds the record natively; empty when the tree needs the library (the
// caller then asks it, and nothing of the caller's has run yet).
Ref native_record(Walk& w, PyObject* card, const TypeInfo& info) {
    w.root = card;
    w.root_info = &info;
    w.limit = Py_GetRecursionLimit() / 4;
    PyObject* r = convert_record(w, card, info);
    if (!r) {
        if (w.too_deep && !PyErr_Occurred()) return Ref();
        throw_pending();
    }
    return Ref::steal(r);
}

}  // namespace

Ref record_conversion(PyObject* card) {
    Walk w{library()};
    if (InfoPtr info = standard_plan(w, card)) {
        if (Ref r = native_record(w, card, *info)) return r;
    }
    return call_method(card, "to_dict");
}

Ref card_document(PyObject* card) {
    Walk w{library()};
    InfoPtr info = standard_plan(w, card);
    Ref data;
    if (info) {
        if (!info->card_tag) raise_bare(PyExc_StopIteration);
        data = native_record(w, card, *info);
    }
    Ref tag;
    if (info) {
        tag = info->card_tag;
    } else {
        // The general path, read through the card's __class__.
        Library* lib = w.lib;
        Ref cls = attr(card, lib->n_class);
        Ref mro = attr(cls.get(), lib->n_mro);
        Ref it = Ref::steal(PyObject_GetIter(mro.get()));
        while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref d = attr(c.get(), lib->n_dict);
            if (contains(d.get(), lib->n_dataclass_fields)) {
                tag = attr(c.get(), "__name__");
                break;
            }
        }
        if (PyErr_Occurred()) throw_pending();
        if (!tag) raise_bare(PyExc_StopIteration);
    }
    if (!data) data = call_method(card, "to_dict");
    Ref doc = Ref::steal(PyDict_New());
    check(PyDict_SetItem(doc.get(), w.lib->n_card, tag.get()));
    check(PyDict_SetItem(doc.get(), w.lib->n_data, data.get()));
    return doc;
}

namespace {

bool plain(PyObject* o, int depth) {
    PyTypeObject* t = Py_TYPE(o);
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type || o == Py_None)
        return true;
    if (depth <= 0) return false;
    if (t == &PyDict_Type) {
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(o, &pos, &k, &v)) {
            if (!PyUnicode_CheckExact(k)) return false;
            // FastAPI's encoder drops keys starting with "_sa".
            if (PyUnicode_GET_LENGTH(k) >= 3 && PyUnicode_READ_CHAR(k, 0) == '_' &&
                PyUnicode_READ_CHAR(k, 1) == 's' && PyUnicode_READ_CHAR(k, 2) == 'a')
                return false;
            if (!plain(v, depth - 1)) return false;
        }
        return true;
    }
    if (t == &PyList_Type) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i)
            if (!plain(PyList_GET_ITEM(o, i), depth - 1)) return false;
        return true;
    }
    if (t == &PyTuple_Type) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(o); ++i)
            if (!plain(PyTuple_GET_ITEM(o, i), depth - 1)) return false;
        return true;
    }
    return false;
}

}  // namespace

bool is_plain_json(PyObject* o) { return plain(o, 200); }

}  // namespace zc
