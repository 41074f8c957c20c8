// Field defaults written as the schema library writes them, without
// describing any class: the library's own `_encode_field` runs on a stand-in
// that holds what it reads of a class, with a cache of its own.
#include "default_writing.hpp"

namespace zcard {

using namespace zc;

namespace {

struct WriterState : ClosureState {
    Ref stand_in, card, encode;  // encode: the library's function under its classmethod
    bool cards = true;           // a card value written as its record, as Card writes it
    void refs(const std::function<void(Ref&)>& each) override {
        each(stand_in);
        each(card);
        each(encode);
    }
};

// Card's `_encode_field` for the stand-in: a card value as its record, the
// rest as the library writes it.
Ref write_value(Args& a) {
    WriterState& s = closure_as<WriterState>(a.closure.get());
    Ref stand_in = s.stand_in, card = s.card, encode = s.encode;
    if (s.cards && PyType_IsSubtype(Py_TYPE(a[1]), (PyTypeObject*)card.get())) return call_method(a[1], "to_dict", {});
    return call(encode.get(), {stand_in.get(), a[0], a[1], a[2]});
}

// The value's own type, when the default is a bare value of the field's
// plain type: written as it is.
bool plainly_typed(PyObject* value, PyObject* type) {
    bool plain = PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyFloat_CheckExact(value) ||
                 PyBool_Check(value);
    return plain && (PyObject*)Py_TYPE(value) == type;
}

// The error `e` again, of its own type where that takes a message, saying
// which default of which card it came from.
[[noreturn]] void raise_named(const PyError& e, PyObject* card_class, const KeptField& k) {
    Ref message = Ref::steal(PyUnicode_FromFormat(
        "%S.as_agent(): the default of field '%S' of %S cannot be written into the agent's schema: %S",
        attr(card_class, "__qualname__").get(), k.name.get(), attr(k.owner.get(), "__qualname__").get(), e.value()));
    PyObject* kind = (PyObject*)Py_TYPE(e.value());
    Ref named = Ref::steal_nullable(PyObject_CallOneArg(kind, message.get()));
    if (!named || !PyExceptionInstance_Check(named.get())) {
        if (!named && !PyErr_ExceptionMatches(PyExc_Exception)) throw_pending();
        PyErr_Clear();
        named = Ref::steal(PyObject_CallOneArg(PyExc_TypeError, message.get()));
    }
    PyException_SetCause(named.get(), Ref::borrow(e.value()).release());
    PyErr_SetObject((PyObject*)Py_TYPE(named.get()), named.get());
    throw_pending();
}

}  // namespace

DefaultWriting::DefaultWriting(PyObject* card_class)
    : card_class_(Ref::borrow(card_class)),
      card_(module_attr("Card")),
      missing_(module_attr("MISSING")),
      dumps_(attr(module_attr("json").get(), "dumps")),
      card_writing_(attr(attr(card_.get(), "_encode_field").get(), "__func__")),
      library_writing_(attr(attr(module_attr("JsonSchemaMixin").get(), "_encode_field").get(), "__func__")) {}

// A stand-in per set of field encoders (Card's, or a record's own registered
// ones) and way of writing, made when first needed.
Ref DefaultWriting::writer(PyObject* own, bool cards) {
    Ref encoders = attr(own ? own : card_.get(), "_field_encoders");
    for (auto& w : writers_)
        if (w.encoders.get() == encoders.get() && w.cards == cards) return w.write;
    Ref mixin = module_attr("JsonSchemaMixin");
    auto state = std::make_unique<WriterState>();
    state->cards = cards;
    state->stand_in = call(import_attr("types", "SimpleNamespace").get());
    state->card = card_;
    Ref own_dict = attr(mixin.get(), "__dict__");
    state->encode = attr(item(own_dict.get(), str("_encode_field").get()).get(), "__func__");
    Ref stand_in = state->stand_in;
    FunctionInfo info;
    info.name = "_encode_field";
    info.module = require_module();
    Ref closure = wrap_closure(std::move(state));
    info.closure = closure.get();
    Ref write = make_function(info,
                              Params("_encode_field", {req("field_type", "Any"), req("value", "Any"),
                                                       req("omit_none", "bool")}),
                              write_value);
    set_attr(stand_in.get(), "_JsonSchemaMixin__encode_cache", new_dict().get());
    set_attr(stand_in.get(), "_field_encoders", encoders.get());
    set_attr(stand_in.get(), "_get_field_type_name", attr(mixin.get(), "_get_field_type_name").get());
    set_attr(stand_in.get(), "_is_json_schema_subclass", attr(mixin.get(), "_is_json_schema_subclass").get());
    set_attr(stand_in.get(), "_encode_field", write.get());
    writers_.push_back({encoders, write, cards});
    return write;
}

void DefaultWriting::check(const KeptField& k, PyObject* own, bool factories) {
    if (PyUnicode_Check(k.type.get())) return;  // a text the library fails to read before any default
    bool cards = true;
    if (own) {
        Ref writing = attr_or_null(attr(own, "_encode_field").get(), "__func__");
        if (!writing || (writing.get() != card_writing_.get() && writing.get() != library_writing_.get())) return;
        cards = writing.get() == card_writing_.get();
    }
    Ref value = attr(k.field.get(), "default");
    std::optional<PyError> failed = attempt([&] {
        if (value.get() == missing_.get()) {
            if (!factories) return;
            Ref factory = attr(k.field.get(), "default_factory");
            if (factory.get() == missing_.get()) return;
            value = call(factory.get());
        }
        if (value.get() == Py_None || plainly_typed(value.get(), k.type.get())) return;
        Ref written = call(writer(own, cards).get(), {k.type.get(), value.get(), Py_False});
        call(dumps_.get(), {written.get()});
    });
    if (!failed) return;
    if (!failed->matches(PyExc_Exception)) throw std::move(*failed);
    // Named outside the handler: the message reads the error's text.
    raise_named(*failed, card_class_.get(), k);
}

}  // namespace zcard
