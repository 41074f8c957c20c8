// The class Card: content document, card tree protocol, child lookup,
// filling and parsing of submitted data, real-time events.
#include "card.hpp"
#include "document.hpp"

namespace zcard {

using namespace zc;

namespace {

Ref global(const char* name) { return module_attr(name); }

// Iterates a dictionary's items through the interpreter's iterator, so a
// change of size while walking raises "dictionary changed size during iteration".
template <class F>
void for_each_item(PyObject* d, F&& f) {
    Ref items = call_method(d, "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        auto [key, value] = unpack_pair(pair.get());
        f(key.get(), value.get());
    }
    if (PyErr_Occurred()) throw_pending();
}

template <class F>
void for_each_key(PyObject* d, F&& f) {
    Ref it = Ref::steal(PyObject_GetIter(d));
    while (Ref key = Ref::steal_nullable(PyIter_Next(it.get()))) f(key.get());
    if (PyErr_Occurred()) throw_pending();
}

// The result of a mapping method as a property hands it out: a dict or None.
Ref checked_mapping(Ref r) {
    if (r.get() != Py_None && !PyDict_CheckExact(r.get())) raise_expected("dict", r.get());
    return r;
}

// The card's subtree, one level of the shared guard deeper: container
// cards list their cards through children() of their own, and the lookups
// below may be reached again from there.
Ref children_of(PyObject* self) {
    return nested(" while listing a card's children", [&] { return call_method(self, "children"); });
}

// isinstance / issubclass against a card class. The card classes are ABCs
// (their mixins are), whose checks run through ABCMeta; a real subclass
// answers True there too, so the plain subtype test goes first.
bool instance_of(PyObject* o, PyObject* cls) {
    if (PyType_Check(cls) && PyType_IsSubtype(Py_TYPE(o), (PyTypeObject*)cls)) return true;
    return is_instance(o, cls);
}

bool subclass_of(PyObject* c, PyObject* cls) {
    if (PyType_Check(c) && PyType_Check(cls) && PyType_IsSubtype((PyTypeObject*)c, (PyTypeObject*)cls)) return true;
    int r = PyObject_IsSubclass(c, cls);
    check(r);
    return r != 0;
}

// f"{o}": text as it is, anything else through format().
Ref formatted(PyObject* o) {
    if (PyUnicode_CheckExact(o)) return Ref::borrow(o);
    return Ref::steal(PyObject_Format(o, nullptr));
}

Ref concat(std::initializer_list<PyObject*> parts) {
    Ref empty = str("");
    Ref list = Ref::steal(PyList_New(0));
    for (PyObject* p : parts) list_append(list.get(), p);
    return Ref::steal(PyUnicode_Join(empty.get(), list.get()));
}

// Built natively where the card's conversion is the standard one (see document.hpp).
Ref generate(Args& a) { return card_document(a[0]); }

Ref children(Args& a) {
    Ref l = new_list();
    list_append(l.get(), a[0]);
    return l;
}

// Each child's set_output, and each child's parse below, is a step into a
// child card: one level of the shared guard (a card may route its values on
// through another fill or parse_all).
Ref fill(Args& a) {
    PyObject* self = a[0];
    PyObject* data = a[1];
    Ref target = truth(a[2]) ? Ref::borrow(self) : call_method(self, "copy");
    Ref loc = attr(target.get(), "child_loc");
    for_each_key(data, [&](PyObject* key) {
        if (!contains(loc.get(), key)) return;
        Ref child = item(loc.get(), key);
        Ref values = item(data, key);
        nested(" while filling a card", [&] { return call_method(child.get(), "set_output", {values.get()}); });
    });
    if (truth(a[3])) return call_method(target.get(), "generate");
    return target;
}

Ref parse_all(Args& a) {
    Ref mapping = attr(a[0], "input_child_loc");
    PyObject* data = a[1];
    Ref result = new_dict();
    for_each_key(data, [&](PyObject* key) {
        if (!contains(mapping.get(), key)) return;
        Ref child = item(mapping.get(), key);
        Ref raw = item(data, key);
        Ref parsed = nested(" while parsing a card", [&] { return call_method(child.get(), "parse", {raw.get()}); });
        dict_set(result.get(), key, parsed.get());
    });
    return result;
}

// Children are awaited one after another. What the body holds across its
// awaits lives in `a` (kept), where the coroutine shows it to the cyclic GC.
Task aparse_all(Args a) {
    PyObject* self = a[0];
    PyObject* data = a[1];
    PyObject* mapping = a.keep(call_method(self, "get_input_child_mapping"));
    PyObject* result = a.keep(new_dict());
    PyObject* it = a.keep(Ref::steal(PyObject_GetIter(data)));
    for (;;) {
        Ref key = Ref::steal_nullable(PyIter_Next(it));
        if (!key) {
            if (PyErr_Occurred()) throw_pending();
            break;
        }
        if (!contains(mapping, key.get())) continue;
        Ref pending;
        {
            Ref child = item(mapping, key.get());
            pending = call_method(child.get(), "aparse", {item(data, key.get()).get()});
        }
        PyObject* held_key = a.keep(std::move(key));
        Ref value = co_await std::move(pending);
        dict_set(result, held_key, value.get());
        a.held.pop_back();  // the key
    }
    co_return Ref::borrow(result);
}

Ref set_output(Args& a) {
    PyObject* self = a[0];
    for_each_item(a[1], [&](PyObject* k, PyObject* v) { set_attr(self, k, v); });
    return none();
}

Ref get_child_mapping(Args& a) {
    Ref result = new_dict();
    Ref kids = children_of(a[0]);
    for_each_key(kids.get(), [&](PyObject* child) {
        if (!attr_or_null(child, "name")) return;
        dict_set(result.get(), attr(child, "name").get(), child);
    });
    return result;
}

Ref get_child_type_mapping(Args& a) {
    PyObject* self = a[0];
    Ref result = new_dict();
    Ref kids = children_of(self);
    for_each_key(kids.get(), [&](PyObject* child) {
        Ref custom = call_method(self, "is_custom_card_type", {(PyObject*)Py_TYPE(child)});
        if (truth(custom.get())) dict_set(result.get(), attr(child, "__class__").get(), child);
    });
    return result;
}

Ref get_input_child_mapping(Args& a) {
    Ref input_card = global("InputCard");
    Ref result = new_dict();
    Ref kids = children_of(a[0]);
    for_each_key(kids.get(), [&](PyObject* child) {
        if (!attr_or_null(child, "name")) return;
        if (!instance_of(child, input_card.get())) return;
        dict_set(result.get(), attr(child, "name").get(), child);
    });
    return result;
}

// The two properties go through overridable mapping methods, which may lead
// back here: one level of the shared guard each.
Ref child_loc(Args& a) {
    NestingGuard guard(" while looking up a card's children");
    Ref names = call_method(a[0], "get_child_mapping");
    Ref types = call_method(a[0], "get_child_type_mapping");
    return checked_mapping(Ref::steal(PyNumber_Or(names.get(), types.get())));
}

Ref input_child_loc(Args& a) {
    NestingGuard guard(" while looking up a card's children");
    return checked_mapping(call_method(a[0], "get_legacy_input_child_mapping"));
}

Ref lookup(PyObject* mapping, PyObject* name) {
    if (contains(mapping, name)) return item(mapping, name);
    return none();
}

Ref get_child_by_name(Args& a) { return lookup(attr(a[0], "child_loc").get(), a[1]); }
Ref get_input_child_by_name(Args& a) { return lookup(attr(a[0], "input_child_loc").get(), a[1]); }

Ref copy(Args& a) { return call(global("deepcopy").get(), {a[0]}); }

Ref replaced(Args& a) {
    PyObject* self = a[0];
    if (!truth(call(global("is_dataclass").get(), {self}).get())) {
        Ref cls_name = attr(attr(self, "__class__").get(), "__name__");
        raise(PyExc_TypeError, to_text(cls_name.get()) + " is not a dataclass, cannot call .replace()");
    }
    Ref kwargs = Ref::steal(PyDict_Copy(a.varkw.get()));
    Ref args = tuple({self});
    return call_object(global("replace").get(), args.get(), kwargs.get());
}

Ref get_supported_events(Args&) { return new_list(); }

Ref create_event(Args& a) {
    PyObject* self = a[0];
    Ref data = a[2] == Py_None ? new_dict() : Ref::borrow(a[2]);
    Ref name = attr_or_null(self, "name");
    if (!name) raise(PyExc_RuntimeError, "Card don't have socketio support (missing name) !");
    Ref flags[3];
    const char* flag_names[3] = {"use_socketio_support", "use_centrifuge_support", "use_mitt_support"};
    for (int i = 0; i < 3; ++i) flags[i] = attr_or_null(self, flag_names[i]);
    bool enabled = false;
    for (auto& f : flags)
        if (f && truth(f.get())) {
            enabled = true;
            break;
        }
    if (!enabled)
        raise(PyExc_RuntimeError,
              "Required socketio support (enable it by use_centrifuge_support, use_socketio_support, "
              "use_mitt_support) !");
    Ref channel = concat({str("qex").get(), a[1], str("_").get(), formatted(name.get()).get()});
    return call(global("SocketIOEvent").get(), {channel.get(), data.get()});
}

Ref is_custom_card_type(Args& a) {
    PyObject* card_type = a[1];
    if (!PyType_Check(card_type)) return boolean(false);
    if (!subclass_of(card_type, global("Card").get())) return boolean(false);
    Ref mro = attr(card_type, "__mro__");
    Py_ssize_t n = PySequence_Size(mro.get());
    if (n < 0) throw_pending();
    if (n < 2) return boolean(false);
    Ref second = Ref::steal(PySequence_GetItem(mro.get(), 1));
    return boolean(truth(call(global("is_dataclass").get(), {second.get()}).get()));
}

Ref redirect_url(Args& a) {
    PyObject* to = a[0];
    PyObject* kwargs = a.varkw.get();
    if (to == Py_None) return none();
    if (PyDict_GET_SIZE(kwargs) == 0) return Ref::borrow(to);
    // key=value pairs, in the order given, both as an f-string shows them.
    Ref pairs = new_list();
    Py_ssize_t pos = 0;
    PyObject *k, *v;
    while (PyDict_Next(kwargs, &pos, &k, &v)) {
        if (v == Py_None) continue;
        Ref pair = concat({formatted(k).get(), str("=").get(), formatted(v).get()});
        list_append(pairs.get(), pair.get());
    }
    if (PyList_GET_SIZE(pairs.get()) == 0) return Ref::borrow(to);
    Ref query = Ref::steal(PyUnicode_Join(str("&").get(), pairs.get()));
    Py_ssize_t n = PyUnicode_GET_LENGTH(to);
    if (PyUnicode_FindChar(to, '?', 0, n, 1) == -1) return concat({to, str("?").get(), query.get()});
    if (n > 0 && PyUnicode_READ_CHAR(to, n - 1) == '&') return concat({to, query.get()});
    return concat({to, str("&").get(), query.get()});
}

Params method(const char* name, std::vector<Param> rest, const char* ret) {
    std::vector<Param> ps{req("self")};
    for (auto& p : rest) ps.push_back(std::move(p));
    return Params(name, std::move(ps), ret);
}

}  // namespace

// The module is the one whose Card method is running (each import of the
// module has its own), held by that method.
Ref module_attr(const char* name) { return attr(require_module(), name); }

Params card_method(const char* name, std::vector<Param> rest, const char* ret) { return method(name, std::move(rest), ret); }

void define_card(PyObject* m) {
    ClassBuilder cb("Card", m);
    // Annotations are kept as text, except `retort`: schema generation
    // (json_schema) resolves every annotation along a card's MRO as a plain
    // forward reference, which refuses ClassVar, so that one is the typing object.
    Ref annotations = new_dict();
    Ref classvar_retort = item(global("ClassVar").get(), global("Retort").get());
    dict_set(annotations.get(), "compiled", str("Optional[CardCompilation]").get());
    dict_set(annotations.get(), "retort", classvar_retort.get());
    cb.attr("__annotations__", annotations.get());
    cb.attr("compiled", Py_None);
    cb.attr("retort", call(global("Retort").get()).get());

    const char* DATA = "Dict[str, Any]";
    add_as_agent(cb);
    add_encode_field(cb);
    cb.method("generate", method("generate", {}, "Dict[str, Any]"), generate);
    add_patch_methods(cb);
    cb.method("children", method("children", {}, "List['Card']"), children);
    cb.method("clear", method("clear", {}, ""), [](Args&) { return none(); });
    cb.method("fill",
              method("fill",
                     {req("data", DATA, Check::Dict), opt("inplace", Py_False, "bool", Check::Bool),
                      opt("generate", Py_True, "bool", Check::Bool)},
                     "Any"),
              fill);
    cb.async_method("aparse_all", method("aparse_all", {req("data", DATA, Check::Dict)}, DATA), aparse_all);
    cb.method("parse_all", method("parse_all", {req("data", DATA, Check::Dict)}, DATA), parse_all);
    cb.method("set_output", method("set_output", {req("data", DATA, Check::Dict)}, "None"), set_output);
    cb.method("get_child_mapping", method("get_child_mapping", {}, "Dict[str, 'Card']"), get_child_mapping);
    cb.method("get_child_type_mapping", method("get_child_type_mapping", {}, "Dict[Type['Card'], 'Card']"),
              get_child_type_mapping);
    cb.method("get_input_child_mapping", method("get_input_child_mapping", {}, "Dict[str, 'InputCard']"),
              get_input_child_mapping);
    cb.method("get_legacy_input_child_mapping",
              method("get_legacy_input_child_mapping", {}, "Dict[str, 'InputCard']"), get_input_child_mapping);
    cb.property("child_loc", method("child_loc", {}, "Dict[str | Type[TCard], TCard]"), child_loc);
    cb.property("input_child_loc", method("input_child_loc", {}, "Dict[str, 'InputCard']"), input_child_loc);
    cb.method("get_child_by_name", method("get_child_by_name", {req("name", "str", Check::Str)}, "Optional['Card']"),
              get_child_by_name);
    cb.method("get_input_child_by_name",
              method("get_input_child_by_name", {req("name", "str", Check::Str)}, "Optional['InputCard']"),
              get_input_child_by_name);
    cb.method("copy", method("copy", {}, "'Card'"), copy);
    cb.method("replaced", method("replaced", {var_kwargs("kwargs", "Any")}, "'Card'"), replaced);
    cb.method("get_supported_events", method("get_supported_events", {}, "List[str]"), get_supported_events);
    add_as_event_tools(cb);
    cb.method("create_event",
              method("create_event",
                     {req("event_name", "str", Check::Str),
                      opt("data", Py_None, "Optional[Dict[str, Any]]", Check::Dict, true)},
                     "SocketIOEvent"),
              create_event);
    cb.classmethod("is_custom_card_type",
                   Params("is_custom_card_type", {req("cls"), req("card_type", "Type['Card']")}),
                   is_custom_card_type);
    cb.staticmethod("redirect_url",
                    Params("redirect_url", {nullable(req("to", "Optional[str]", Check::Str)), var_kwargs("kwargs", "Any")},
                           "Optional[str]"),
                    redirect_url);

    add_debug(cb);

    Ref cls = cb.build({global("DataClassJsonMixin").get(), global("JsonSchemaMixin").get()});
    Ref letter_case = attr(global("LetterCase").get(), "CAMEL");
    Ref decorator = call(global("dataclass_json").get(), {}, {{"letter_case", letter_case.get()}});
    cls = call(decorator.get(), {cls.get()});
    check(PyModule_AddObjectRef(m, "Card", cls.get()));
}

void define_input_card(PyObject* m) {
    ClassBuilder cb("InputCard", m);
    cb.method("parse", method("parse", {req("data", "Any")}, "Any"), [](Args& a) { return Ref::borrow(a[1]); });
    cb.async_method("aparse", method("aparse", {req("data", "Any")}, "Any"), [](Args a) -> Task {
        Ref r = call_method(a[0], "parse", {a[1]});
        co_return r;
    });
    Ref cls = cb.build({global("Card").get()});
    check(PyModule_AddObjectRef(m, "InputCard", cls.get()));
}

}  // namespace zcard
