// Native card documents; the line between the native path and
// dataclasses-json is described in document.hpp.
#include "document.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

#include "error.hpp"

namespace zc {

namespace {

// What the conversion mirrors, fetched once and kept for the process.
struct Library {
    PyObject* asdict;         // dataclasses_json.core._asdict
    PyObject* global_config;  // dataclasses_json.cfg.global_config
    PyObject* mixin_to_dict;  // DataClassJsonMixin.to_dict
    PyObject* camelcase;      // LetterCase.CAMEL
    PyObject* deepcopy;       // copy.deepcopy
    PyObject* fields;         // dataclasses.fields
    PyObject* mapping;        // collections.abc.Mapping
    PyObject* collection;     // collections.abc.Collection
    PyObject* text_like;      // (str, bytes, Enum)
    PyObject* enum_type;      // enum.Enum
    PyObject* enum_deepcopy;  // Enum.__deepcopy__ (3.12 on; null before, where copying runs __reduce_ex__)
    PyObject* object_class;   // object.__class__ (the descriptor)
    PyObject* n_to_dict, *n_class, *n_mro, *n_dict, *n_dataclass_fields, *n_config, *n_letter_case, *n_metadata,
        *n_name, *n_type, *n_lib, *n_deepcopy, *n_items, *n_encoders, *n_decoders, *n_mm_fields, *n_card, *n_data;
};

Library* g_lib = nullptr;

PyObject* keep(Ref r) { return r.release(); }

Library* library() {
    if (g_lib) return g_lib;
    auto lib = std::make_unique<Library>();
    lib->asdict = keep(import_attr("dataclasses_json.core", "_asdict"));
    lib->global_config = keep(import_attr("dataclasses_json.cfg", "global_config"));
    Ref mixin = import_attr("dataclasses_json", "DataClassJsonMixin");
    lib->mixin_to_dict = keep(attr(mixin.get(), "to_dict"));
    Ref letter_case = import_attr("dataclasses_json", "LetterCase");
    lib->camelcase = keep(attr(letter_case.get(), "CAMEL"));
    lib->deepcopy = keep(import_attr("copy", "deepcopy"));
    lib->fields = keep(import_attr("dataclasses", "fields"));
    lib->mapping = keep(import_attr("collections.abc", "Mapping"));
    lib->collection = keep(import_attr("collections.abc", "Collection"));
    lib->enum_type = keep(import_attr("enum", "Enum"));
    lib->enum_deepcopy = keep(Ref::borrow(_PyType_Lookup((PyTypeObject*)lib->enum_type, cached_name("__deepcopy__"))));
    lib->text_like = keep(tuple({(PyObject*)&PyUnicode_Type, (PyObject*)&PyBytes_Type, lib->enum_type}));
    lib->object_class = keep(Ref::borrow(_PyType_Lookup(&PyBaseObject_Type, cached_name("__class__"))));
    lib->n_to_dict = cached_name("to_dict");
    lib->n_class = cached_name("__class__");
    lib->n_mro = cached_name("__mro__");
    lib->n_dict = cached_name("__dict__");
    lib->n_dataclass_fields = cached_name("__dataclass_fields__");
    lib->n_config = cached_name("dataclass_json_config");
    lib->n_letter_case = cached_name("letter_case");
    lib->n_metadata = cached_name("metadata");
    lib->n_name = cached_name("name");
    lib->n_type = cached_name("type");
    lib->n_lib = cached_name("dataclasses_json");
    lib->n_deepcopy = cached_name("__deepcopy__");
    lib->n_items = cached_name("items");
    lib->n_encoders = cached_name("encoders");
    lib->n_decoders = cached_name("decoders");
    lib->n_mm_fields = cached_name("mm_fields");
    lib->n_card = cached_name("card");
    lib->n_data = cached_name("data");
    if (!lib->object_class) raise(PyExc_RuntimeError, "object.__class__ not found");
    g_lib = lib.release();
    return g_lib;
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

struct TypeInfo {
    unsigned int tag = 0;
    Kind kind = Kind::Library;
    bool native = false;  // Record: the plan is proven identical
    std::vector<Field> fields;
    Ref card_tag;  // Record: the document's type tag, or empty (StopIteration)
    Ref alive;     // weak reference to the type, to purge dead entries
};
using InfoPtr = std::shared_ptr<const TypeInfo>;

std::unordered_map<PyTypeObject*, InfoPtr>* g_cache = nullptr;
size_t g_purge_at = 256;

// The interpreter's version tag of a type: it changes whenever the type or
// one of its bases is modified, so a plan is valid while the tag is. 0 when
// the interpreter gives none (the plan is then rebuilt on every use).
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

// issubclass(t, cls) with failures counted as "not provable" (-1).
int subclass(PyTypeObject* t, PyObject* cls) {
    int r = PyObject_IsSubclass((PyObject*)t, cls);
    if (r < 0) PyErr_Clear();
    return r;
}

// The record plan: fields and keys, or `native` false when dataclasses-json
// might do anything else with this class.
void plan_record(PyTypeObject* t, TypeInfo& info) {
    Library* lib = library();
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

    Ref config = Ref::steal_nullable(PyObject_GetAttr(type, lib->n_config));
    if (!config) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return;
        PyErr_Clear();
    }
    PyObject* letter_case = nullptr;
    if (config && config.get() != Py_None) {
        if (!PyDict_CheckExact(config.get())) return;
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        while (PyDict_Next(config.get(), &pos, &k, &v)) {
            if (!PyUnicode_CheckExact(k) || PyUnicode_Compare(k, lib->n_letter_case) != 0) return;
            if (v != Py_None && v != lib->camelcase) return;
            if (v != Py_None) letter_case = v;
        }
    }

    Ref fields = Ref::steal_nullable(PyObject_CallOneArg(lib->fields, type));
    if (!fields || !PyTuple_CheckExact(fields.get())) return;
    Ref seen = Ref::steal_nullable(PySet_New(nullptr));
    if (!seen) return;
    std::vector<Field> out;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(fields.get()); ++i) {
        PyObject* f = PyTuple_GET_ITEM(fields.get(), i);
        Ref name = Ref::steal_nullable(PyObject_GetAttr(f, lib->n_name));
        if (!name || !PyUnicode_CheckExact(name.get())) return;
        Ref metadata = Ref::steal_nullable(PyObject_GetAttr(f, lib->n_metadata));
        if (!metadata) return;
        int has = PySequence_Contains(metadata.get(), lib->n_lib);
        if (has != 0) return;  // field-level configuration (or a failing mapping)
        // dataclasses-json looks the declared type up in its global maps.
        Ref declared = Ref::steal_nullable(PyObject_GetAttr(f, lib->n_type));
        if (!declared || PyObject_Hash(declared.get()) == -1) return;
        Ref key = letter_case ? Ref::steal_nullable(PyObject_CallOneArg(letter_case, name.get())) : name;
        if (!key || !PyUnicode_CheckExact(key.get())) return;
        int dup = PySet_Contains(seen.get(), key.get());
        if (dup != 0 || PySet_Add(seen.get(), key.get()) < 0) return;
        PyObject* n = name.release();
        PyUnicode_InternInPlace(&n);
        PyObject* k = key.release();
        PyUnicode_InternInPlace(&k);
        out.push_back(Field{Ref::steal_nullable(n), Ref::steal_nullable(k)});
    }
    info.fields = std::move(out);
    info.native = true;
}

std::shared_ptr<TypeInfo> classify(PyTypeObject* t) {
    Library* lib = library();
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
        plan_record(t, *info);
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
    for (auto it = g_cache->begin(); it != g_cache->end();) {
        PyObject* referent = PyWeakref_GetObject(it->second->alive.get());
        if (!referent || referent == Py_None)
            it = g_cache->erase(it);
        else
            ++it;
    }
    g_purge_at = std::max<size_t>(256, g_cache->size() * 2);
}

// Never fails: what cannot be classified goes to the library.
InfoPtr info_for(PyTypeObject* t) {
    if (!g_cache) g_cache = new std::unordered_map<PyTypeObject*, InfoPtr>();
    unsigned int tag = type_tag(t);
    if (tag) {
        auto it = g_cache->find(t);
        if (it != g_cache->end() && it->second->tag == tag) return it->second;
    }
    std::shared_ptr<TypeInfo> info = classify(t);
    // Classifying runs Python code; keep the plan only if the type stayed as it was.
    if (tag && type_tag(t) == tag) {
        info->tag = tag;
        info->alive = Ref::steal_nullable(PyWeakref_NewRef((PyObject*)t, nullptr));
        if (!info->alive) {
            PyErr_Clear();
            return info;
        }
        if (g_cache->size() >= g_purge_at) purge_dead();
        (*g_cache)[t] = info;
    }
    return info;
}

// ---- the walk -------------------------------------------------------------------------------------

struct Walk {
    Library* lib;
    int depth = 0;
    int limit;
    bool too_deep = false;  // unwinding to hand the whole card to the library
};

PyObject* convert(Walk& w, PyObject* v);

struct Depth {
    Walk& w;
    bool ok;
    explicit Depth(Walk& walk) : w(walk), ok(++walk.depth <= walk.limit) {
        if (!ok) w.too_deep = true;
    }
    ~Depth() { --w.depth; }
};

PyObject* convert_record(Walk& w, PyObject* v, const TypeInfo& info) {
    Depth d(w);
    if (!d.ok) return nullptr;
    PyObject* out = PyDict_New();
    if (!out) return nullptr;
    for (const Field& f : info.fields) {
        PyObject* raw = PyObject_GetAttr(v, f.name.get());
        if (!raw) {
            Py_DECREF(out);
            return nullptr;
        }
        PyObject* c = convert(w, raw);
        Py_DECREF(raw);
        if (!c || PyDict_SetItem(out, f.key.get(), c) < 0) {
            Py_XDECREF(c);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(c);
    }
    return out;
}

PyObject* convert_list(Walk& w, PyObject* v) {
    Depth d(w);
    if (!d.ok) return nullptr;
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
    Depth d(w);
    if (!d.ok) return nullptr;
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

PyObject* convert_dict(Walk& w, PyObject* v) {
    Depth d(w);
    if (!d.ok) return nullptr;
    PyObject* out = PyDict_New();
    if (!out) return nullptr;
    Py_ssize_t size = PyDict_GET_SIZE(v);
    Py_ssize_t pos = 0;
    PyObject *k, *val;
    while (PyDict_Next(v, &pos, &k, &val)) {
        Py_INCREF(k);
        Py_INCREF(val);
        PyObject* ck = convert(w, k);
        PyObject* cv = ck ? convert(w, val) : nullptr;
        Py_DECREF(k);
        Py_DECREF(val);
        int rc = (ck && cv) ? PyDict_SetItem(out, ck, cv) : -1;
        Py_XDECREF(ck);
        Py_XDECREF(cv);
        if (rc < 0) {
            Py_DECREF(out);
            return nullptr;
        }
        // The items iterator refuses a dictionary that changed under it.
        if (PyDict_GET_SIZE(v) != size) {
            Py_DECREF(out);
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
    }
    return out;
}

PyObject* convert(Walk& w, PyObject* v) {
    PyTypeObject* t = Py_TYPE(v);
    if (t == &PyUnicode_Type || t == &PyLong_Type || t == &PyFloat_Type || t == &PyBool_Type || v == Py_None) {
        Py_INCREF(v);
        return v;
    }
    if (t == &PyList_Type || t == &PyTuple_Type) return convert_list(w, v);
    if (t == &PyDict_Type) return convert_dict(w, v);
    InfoPtr info = info_for(t);
    switch (info->kind) {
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
            if (info->native) return convert_record(w, v, *info);
            return PyObject_CallOneArg(w.lib->asdict, v);
        case Kind::Deepcopy:
            return PyObject_CallOneArg(w.lib->deepcopy, v);
        case Kind::Library:
            break;
    }
    return PyObject_CallOneArg(w.lib->asdict, v);
}

// dataclasses-json's global configuration is empty (its maps can be filled
// at any time, so this is asked on every conversion).
bool global_config_empty(Library* lib) {
    for (PyObject* name : {lib->n_encoders, lib->n_decoders, lib->n_mm_fields}) {
        Ref m = attr(lib->global_config, name);
        Py_ssize_t n = PyObject_Size(m.get());
        if (n < 0) throw_pending();
        if (n) return false;
    }
    return true;
}

// The card's own plan when its conversion is the standard one; null when
// `to_dict()` must answer.
InfoPtr standard_plan(Library* lib, PyObject* card) {
    Ref cls = attr(card, lib->n_class);
    if (cls.get() != (PyObject*)Py_TYPE(card)) return nullptr;
    InfoPtr info = info_for(Py_TYPE(card));
    if (info->kind != Kind::Record || !info->native) return nullptr;
    Ref to_dict = attr(card, lib->n_to_dict);
    if (!PyMethod_Check(to_dict.get()) || PyMethod_GET_FUNCTION(to_dict.get()) != lib->mixin_to_dict ||
        PyMethod_GET_SELF(to_dict.get()) != card)
        return nullptr;
    if (!global_config_empty(lib)) return nullptr;
    return info;
}

// Builds the record natively; empty when the tree is too deep (the caller
// then asks the library, which fails or succeeds exactly as it does).
Ref native_record(Library* lib, PyObject* card, const TypeInfo& info) {
    Walk w{lib};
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
    Library* lib = library();
    if (InfoPtr info = standard_plan(lib, card)) {
        if (Ref r = native_record(lib, card, *info)) return r;
    }
    return call_method(card, "to_dict");
}

Ref card_document(PyObject* card) {
    Library* lib = library();
    InfoPtr info = standard_plan(lib, card);
    Ref data;
    if (info) {
        if (!info->card_tag) raise_bare(PyExc_StopIteration);
        data = native_record(lib, card, *info);
    }
    Ref tag;
    if (info) {
        tag = info->card_tag;
    } else {
        // The general path, read through the card's __class__.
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
    check(PyDict_SetItem(doc.get(), lib->n_card, tag.get()));
    check(PyDict_SetItem(doc.get(), lib->n_data, data.get()));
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
