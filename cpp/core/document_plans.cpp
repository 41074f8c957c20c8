// Per-type plans: how the walk converts each class's values, cached per
// class and kept only while everything they read is unchanged.
#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "document_internal.hpp"

namespace zc::document_internal {

namespace {

// The plan of each class met so far, and the table size at which the plans
// of classes that died are dropped.
std::unordered_map<PyTypeObject*, InfoPtr>* g_cache = nullptr;
size_t g_purge_at = 256;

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
        // dataclasses-json asks `metadata.get("dataclasses_json", {})`: only
        // an exact dict answers that as its own lookups do, without code.
        PyObject* metadata = e.slot[kSlotMetadata].get();
        if (metadata && metadata == lib->empty_metadata) {
            e.metadata_plain = true;
        } else if (PyObject* d = plain_metadata(lib, metadata)) {
            e.metadata_plain = true;
            e.metadata_dict = Ref::borrow(d);
            if (e.slot[kSlotKind].get() == lib->field_marker) {
                e.configured = PyDict_Contains(d, lib->n_lib);
                if (e.configured < 0) PyErr_Clear();
            }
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
        // Field-level configuration goes to the library; so does metadata
        // that is not plainly a dict (its `get` is its own).
        if (!e.metadata_plain || e.configured != 0) return;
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

}  // namespace

// The snapshot still describes what dataclasses-json reads from the class:
// the same fields table with the same entries, each field with the same
// name, type, metadata (configured or not, as it was) and kind, and the same
// class configuration. Identity checks only, and one lookup per field that
// carries a metadata dict of its own (a proxy's wrapped dict stays the same
// object, but its entries may change).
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
        if (e.metadata_dict && e.slot[kSlotKind].get() == lib->field_marker) {
            int has = PyDict_Contains(e.metadata_dict.get(), lib->n_lib);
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

namespace {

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

}  // namespace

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

}  // namespace zc::document_internal
