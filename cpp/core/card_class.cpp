/*
 * Builds card classes by chained calls: fields, plain and async methods, event methods and the
 * supported-event list are registered first, and build then creates the class over the given base,
 * makes it a dataclass and adds it to the module under its name. A field's default sets how it is
 * stored: nothing for a required field, the value itself, or a dataclasses.field with
 * default_factory. Each method gets a leading self parameter, so a[0] is always the instance.
 */
#include "card_class.hpp"

namespace zc {

FieldDefault default_value(PyObject* value) { return {FieldDefault::Value, Ref::borrow(value)}; }
FieldDefault default_factory(PyObject* factory) { return {FieldDefault::Factory, Ref::borrow(factory)}; }

// self is a plain required positional parameter, so the positional fast path of Params::bind still
// applies.
Params self_params(const char* name, std::vector<Param> rest, const char* return_annotation) {
    std::vector<Param> ps{req("self")};
    for (auto& p : rest) ps.push_back(std::move(p));
    return Params(name, std::move(ps), return_annotation);
}

CardClass::CardClass(const char* name, PyObject* module, const char* doc) : cb_(name, module, doc), module_(module) {}

CardClass& CardClass::fields(std::initializer_list<FieldSpec> specs) {
    for (const auto& s : specs) field(s.name, s.annotation, s.default_);
    return *this;
}

CardClass& CardClass::field(const char* name, const char* annotation, FieldDefault d) {
    cb_.annotate(name, annotation);
    switch (d.kind) {
        // Only the annotation is recorded, so dataclass makes the field a constructor argument
        // with no default.
        case FieldDefault::Required:
            break;
        case FieldDefault::Value:
            cb_.attr(name, d.value.get());
            break;
        case FieldDefault::Factory: {
            Ref make_field = import_attr("dataclasses", "field");
            cb_.attr(name, call(make_field.get(), {}, {{"default_factory", d.value.get()}}).get());
            break;
        }
    }
    return *this;
}

CardClass& CardClass::method(const char* name, std::vector<Param> rest, const char* ret, SyncBody body,
                             const char* doc) {
    cb_.method(name, self_params(name, std::move(rest), ret), std::move(body), doc);
    return *this;
}

CardClass& CardClass::async_method(const char* name, std::vector<Param> rest, const char* ret, AsyncBody body,
                                   const char* doc) {
    cb_.async_method(name, self_params(name, std::move(rest), ret), std::move(body), doc);
    return *this;
}

CardClass& CardClass::event(const char* method_name, const char* event_name, std::vector<Param> rest,
                            PayloadBody payload, const char* ret, const char* doc) {
    // Interned once when the method is registered, then captured, so every call reuses it.
    Ref event = interned(event_name);  // one text object for every call
    return method(
        method_name, std::move(rest), ret,
        [event, payload = std::move(payload)](Args& a) {
            Ref data = payload(a);
            return call_method(a[0], "create_event", {event.get(), data.get()});
        },
        doc);
}

CardClass& CardClass::supported_events(std::initializer_list<const char*> names, const char* ret) {
    std::vector<std::string> list(names.begin(), names.end());
    // The names are copied into the lambda because the initializer_list does not outlive this
    // call; each call builds a fresh list.
    return method("get_supported_events", {}, ret, [list](Args&) {
        Ref l = new_list();
        for (const auto& n : list) list_append(l.get(), str(n).get());
        return l;
    });
}

Ref CardClass::build(PyObject* base) {
    Ref cls = cb_.build({base});
    // dataclass is applied after the class exists, so it sees the annotations and defaults
    // recorded by field.
    cls = call(import_attr("dataclasses", "dataclass").get(), {cls.get()});
    // PyModule_AddObjectRef does not steal its reference, so cls can still be returned.
    check(PyModule_AddObjectRef(module_, cb_.name().c_str(), cls.get()));
    return cls;
}

Ref card_base_class(PyObject* module) {
    import_names(module, "zindora.fields.card", {"Card"});
    return attr(module, "Card");
}

}  // namespace zc
