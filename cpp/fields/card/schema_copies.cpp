// Copies of record classes for dataclasses-jsonschema to describe. A copy has
// the name, module, docstring, methods and settings of its class, its own
// copies of the class's fields, its record bases copied the same way, and
// annotations holding the types the library would resolve for the class, with
// every record class in them replaced by its copy. The library then works out
// the same schema, and writes only into the copies.
#include "schema_copies.hpp"

#include "class_cells.hpp"
#include "copy_source.hpp"
#include "quiet_class.hpp"
#include "replaced_items.hpp"

#include <memory>
#include <unordered_map>
#include <vector>

namespace zcard {

using namespace zc;

namespace {

// Entries of a class's own namespace that a copy does not take: what the type
// makes for each class itself, the dataclass record (copied apart), and ABC
// bookkeeping whose caches would be shared.
bool own_to_the_class(PyObject* key) {
    static const char* const names[] = {"__dict__",           "__weakref__",     "__module__",
                                        "__qualname__",       "__doc__",         "__slots__",
                                        "__dataclass_fields__", "__dataclass_params__", "__annotations__",
                                        "__abstractmethods__", "_abc_impl"};
    for (const char* n : names)
        if (PyUnicode_CompareWithASCIIString(key, n) == 0) return true;
    return false;
}

bool starts_with(PyObject* text, const char* prefix) {
    Ref p = str(prefix);
    Py_ssize_t r = PyUnicode_Tailmatch(text, p.get(), 0, PY_SSIZE_T_MAX, -1);
    if (r < 0) throw_pending();
    return r == 1;
}

// The schema library's caches, made afresh by its `__init_subclass__` for
// every class; a copy gets empty ones of its own.
const char* const CACHES[] = {"_JsonSchemaMixin__schema", "_JsonSchemaMixin__compiled_schema",
                              "_JsonSchemaMixin__definitions", "_JsonSchemaMixin__encode_cache",
                              "_JsonSchemaMixin__decode_cache"};
const char* const FIELD_LIST = "_JsonSchemaMixin__mapped_fields";

class SchemaCopies : public CopySource {
public:
    SchemaCopies()
        : mixin_(module_attr("JsonSchemaMixin")),
          type_hints_(import_attr("dataclasses_jsonschema.type_hints", "get_class_type_hints")),
          copy_(import_attr("copy", "copy")),
          fields_(module_attr("fields")),
          union_type_(import_attr("types", "UnionType")) {}

    // Every class with the library's schema support, records and Card alike
    // (describing Card fails, and must fail on a copy), but the mixin itself.
    bool described(PyObject* t) override {
        if (!PyType_Check(t) || t == mixin_.get()) return false;
        int sub = PyObject_IsSubclass(t, mixin_.get());
        check(sub);
        return sub;
    }

    Ref copy_of(PyObject* cls) override {
        if (auto known = copies_.find(cls); known != copies_.end()) return known->second;
        NestingGuard guard(" while copying a record class");
        Ref bases = attr(cls, "__bases__");
        if (!PyTuple_Check(bases.get())) raise_bare(PyExc_TypeError);
        Py_ssize_t n = PyTuple_GET_SIZE(bases.get());
        Ref copied_bases = Ref::steal(PyTuple_New(n));
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* b = PyTuple_GET_ITEM(bases.get(), i);
            Ref base = described(b) ? copy_of(b) : Ref::borrow(b);
            PyTuple_SET_ITEM(copied_bases.get(), i, base.release());
        }
        // A base's field types may have reached `cls` meanwhile.
        if (auto known = copies_.find(cls); known != copies_.end()) return known->second;
        Ref ns = new_dict();
        dict_set(ns.get(), "__module__", attr(cls, "__module__").get());
        dict_set(ns.get(), "__qualname__", attr(cls, "__qualname__").get());
        dict_set(ns.get(), "__doc__", attr(cls, "__doc__").get());
        Ref copy = quiet_class(attr(cls, "__name__").get(), copied_bases.get(), ns.get());
        // Listed before its fields are read: they may reach the class itself.
        held_.push_back(Ref::borrow(cls));
        copies_.emplace(cls, copy);
        order_.push_back(copy);
        fill(cls, copy.get());
        if (encoder_) seed(copy.get());
        return copy;
    }

    // `t` with every described class in it replaced by its copy, or null when
    // it holds none.
    Ref substitute(PyObject* t) {
        NestingGuard guard(" while reading a card field's type");
        if (PyType_Check(t)) return described(t) ? copy_of(t) : Ref{};
        bool is_union = PyObject_TypeCheck(t, (PyTypeObject*)union_type_.get());
        bool is_builtin_alias = Py_IS_TYPE(t, &Py_GenericAliasType);  // list[...], dict[...]
        if (!is_union && !is_builtin_alias && !has_attr(t, "copy_with")) return {};
        Ref args = attr_or_null(t, "__args__");
        if (!args || !PyTuple_Check(args.get())) return {};
        Ref replaced = replaced_items(args.get(), [this](PyObject* arg) { return substitute(arg); });
        if (!replaced) return {};
        if (is_builtin_alias) return Ref::steal(Py_GenericAlias(attr(t, "__origin__").get(), replaced.get()));
        if (!is_union) return call_method(t, "copy_with", {replaced.get()});
        // `a | b` stays that kind of union: the library reads it by its kind.
        Ref out = Ref::borrow(PyTuple_GET_ITEM(replaced.get(), 0));
        for (Py_ssize_t i = 1; i < PyTuple_GET_SIZE(replaced.get()); ++i)
            out = Ref::steal(PyNumber_Or(out.get(), PyTuple_GET_ITEM(replaced.get(), i)));
        return out;
    }

    // From now on every copy encodes record values with `encoder` (see
    // copy_source.hpp), the copies made so far included.
    void encode_records_with(Ref encoder) {
        encoder_ = encoder;
        for (size_t i = 0; i < order_.size(); ++i) seed(Ref(order_[i]).get());
    }

    // Drops every reference: the copies and the encoder refer to each other.
    void forget() {
        auto copies = std::move(copies_);
        auto field_copies = std::move(field_copies_);
        auto order = std::move(order_);
        auto held = std::move(held_);
        Ref encoder = std::move(encoder_);
    }

    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref& r : held_) each(r);
        for (Ref& r : order_) each(r);
        for (auto& [k, v] : copies_) each(v);
        for (auto& [k, v] : field_copies_) each(v);
        each(encoder_);
    }

private:
    // Gives `copy` what the library reads of `cls`. Everything of `cls` is
    // read from snapshots (item lists), never changed.
    void fill(PyObject* cls, PyObject* copy) {
        Ref own = attr(cls, "__dict__");
        Ref items = Ref::steal(PyMapping_Items(own.get()));
        Ref record_fields, annotations;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyObject* pair = PyList_GET_ITEM(items.get(), i);  // the list is ours alone
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) continue;
            PyObject* key = PyTuple_GET_ITEM(pair, 0);
            PyObject* value = PyTuple_GET_ITEM(pair, 1);
            if (!PyUnicode_Check(key)) continue;
            if (PyUnicode_CompareWithASCIIString(key, "__dataclass_fields__") == 0) record_fields = Ref::borrow(value);
            if (PyUnicode_CompareWithASCIIString(key, "__annotations__") == 0) annotations = Ref::borrow(value);
            if (PyUnicode_CompareWithASCIIString(key, "__dataclass_params__") == 0) set_class_attr(copy, key, value);
            if (own_to_the_class(key)) continue;
            if (Py_IS_TYPE(value, &PyMemberDescr_Type) || Py_IS_TYPE(value, &PyGetSetDescr_Type)) continue;
            // The library's caches start empty on the copy (below); its
            // settings (discriminator and the like) are the class's.
            if (starts_with(key, "_JsonSchemaMixin__") && (PyDict_Check(value) || PyList_Check(value))) continue;
            Ref rebound = rebound_to_copy(value, cls, copy);
            set_class_attr(copy, key, rebound ? rebound.get() : value);
        }
        for (const char* cache : CACHES) set_class_attr(copy, cache, new_dict().get());
        set_class_attr(copy, FIELD_LIST, new_list().get());
        std::vector<std::pair<Ref, Ref>> own_fields;  // (field of `cls`, its copy) made here
        if (record_fields && PyDict_Check(record_fields.get())) {
            Ref field_items = Ref::steal(PyDict_Items(record_fields.get()));
            Ref copied = new_dict();
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(field_items.get()); ++i) {
                PyObject* pair = PyList_GET_ITEM(field_items.get(), i);
                PyObject* f = PyTuple_GET_ITEM(pair, 1);
                Ref fc;
                // A field inherited from a record base is that base copy's.
                if (auto known = field_copies_.find(f); known != field_copies_.end()) {
                    fc = known->second;
                } else {
                    fc = call(copy_.get(), {f});
                    held_.push_back(Ref::borrow(f));
                    field_copies_.emplace(f, fc);
                    own_fields.emplace_back(Ref::borrow(f), fc);
                }
                dict_set(copied.get(), PyTuple_GET_ITEM(pair, 0), fc.get());
            }
            set_class_attr(copy, "__dataclass_fields__", copied.get());
        }
        // Types once every field copy is listed: they may reach subclasses.
        for (auto& [f, fc] : own_fields) {
            Ref declared = attr(f.get(), "type");
            if (PyUnicode_Check(declared.get())) continue;  // the library resolves texts itself
            if (Ref t = substitute(declared.get())) set_attr(fc.get(), "type", t.get());
        }
        if (annotations && PyDict_Check(annotations.get())) copy_annotations(cls, copy, annotations.get());
    }

    // The class's own annotations as the library resolves them, a record
    // field's type with copies in place of the record classes it names.
    void copy_annotations(PyObject* cls, PyObject* copy, PyObject* annotations) {
        Ref hints = call(type_hints_.get(), {cls});
        Ref names = new_dict();
        if (has_attr(cls, "__dataclass_fields__")) {
            Ref fs = call(fields_.get(), {cls});
            Ref it = Ref::steal(PyObject_GetIter(fs.get()));
            while (Ref f = Ref::steal_nullable(PyIter_Next(it.get())))
                dict_set(names.get(), attr(f.get(), "name").get(), Py_True);
            if (PyErr_Occurred()) throw_pending();
        }
        Ref keys = Ref::steal(PyDict_Keys(annotations));
        Ref copied = new_dict();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
            PyObject* key = PyList_GET_ITEM(keys.get(), i);
            Ref hint = Ref::borrow(PyDict_Check(hints.get()) ? dict_get(hints.get(), key) : nullptr);
            if (!hint) continue;
            if (dict_get(names.get(), key))
                if (Ref t = substitute(hint.get())) hint = t;
            dict_set(copied.get(), key, hint.get());
        }
        set_class_attr(copy, "__annotations__", copied.get());
    }

    // Every copy as a field type, in `copy`'s encoder cache.
    void seed(PyObject* copy) {
        Ref cache = attr(copy, CACHES[3]);
        if (!PyDict_Check(cache.get())) return;
        for (size_t i = 0; i < order_.size(); ++i) dict_set(cache.get(), Ref(order_[i]).get(), encoder_.get());
    }

    Ref mixin_, type_hints_, copy_, fields_, union_type_;
    Ref encoder_;
    std::vector<Ref> held_;                                  // keeps the keys below alive
    std::vector<Ref> order_;                                 // the copies, in the order made
    std::unordered_map<PyObject*, Ref> copies_;              // class -> its copy
    std::unordered_map<PyObject*, Ref> field_copies_;        // field of a class -> its copy
};

}  // namespace

namespace {

// The library remembers the arguments of every field type it has read, with
// no bound, so the copies of each call would stay alive for good. The memo is
// a pure function's: emptying it changes no answer, also for a thread using
// it meanwhile.
void forget_field_types() {
    Ref library = import("dataclasses_jsonschema");
    Ref memo = attr_or_null(library.get(), "get_field_args");
    if (memo && has_attr(memo.get(), "cache_clear")) call_method(memo.get(), "cache_clear", {});
}

}  // namespace

Ref record_schema(PyObject* record_type) {
    // The copies live in a Python object: the encoder kept in their caches
    // refers to them, and the collector must see that cycle.
    Ref state = wrap_closure(std::make_unique<SchemaCopies>());
    SchemaCopies& copies = closure_as<SchemaCopies>(state.get());
    Ref schema;
    try {
        Ref described = copies.described(record_type) ? copies.copy_of(record_type) : Ref::borrow(record_type);
        copies.encode_records_with(default_record_encoder(state.get()));
        schema = call_method(described.get(), "json_schema", {}, {{"embeddable", Py_False}});
    } catch (const PyError&) {
        copies.forget();
        forget_field_types();
        throw;
    }
    copies.forget();
    forget_field_types();
    return schema;
}

}  // namespace zcard
