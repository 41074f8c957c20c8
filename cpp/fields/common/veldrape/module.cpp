// zindora.fields.common.veldrape: URLBasedModalCard, a modal dialog holding a
// map of named cards that the front end shows by key; page code opens and
// closes it with real-time events.
#include "zindora_core.hpp"

#include <vector>

namespace zveldrape {

using namespace zc;

// {key: card.generate()} in map order. Walked through the map's own item
// iterator, so a card that changes the map while generating gets
// "dictionary changed size during iteration". Modals may hold modals, or (by
// mistake) themselves: each step into the map's cards is one level of the
// shared guard, here and in map_children.
static Ref map_documents(PyObject* content_map) {
    NestingGuard guard(" while generating a modal's cards");
    Ref documents = new_dict();
    Ref items = call_method(content_map, "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        // A mapping's items() may yield anything: unpacked as Python would.
        auto [key, card] = unpack_pair(pair.get());
        dict_set(documents.get(), key.get(), call_method(card.get(), "generate").get());
    }
    if (PyErr_Occurred()) throw_pending();
    return documents;
}

// Each map card's children(), in map order.
static std::vector<Ref> map_children(PyObject* content_map) {
    NestingGuard guard(" while listing a modal's cards");
    Ref values = call_method(content_map, "values");
    Ref it = Ref::steal(PyObject_GetIter(values.get()));
    std::vector<Ref> found;
    while (Ref card = Ref::steal_nullable(PyIter_Next(it.get()))) found.push_back(call_method(card.get(), "children"));
    if (PyErr_Occurred()) throw_pending();
    return found;
}

// Keys in the order the front end's contract fixes ("forceKey" before
// "contentMap", unlike the record's fields); values placed as they are.
static Ref generate(Args& a) {
    PyObject* self = a[0];
    Ref data = new_dict();
    dict_set(data.get(), "name", attr(self, "name").get());
    dict_set(data.get(), "targetKey", attr(self, "target_key").get());
    dict_set(data.get(), "forceKey", attr(self, "force_key").get());
    Ref documents = map_documents(attr(self, "content_map").get());
    dict_set(data.get(), "contentMap", documents.get());
    for (const auto& [key, field] : {std::pair{"useSocketioSupport", "use_socketio_support"},
                                     {"useCentrifugeSupport", "use_centrifuge_support"},
                                     {"useMittSupport", "use_mitt_support"},
                                     {"centrifugeChannel", "centrifuge_channel"}}) {
        dict_set(data.get(), key, attr(self, field).get());
    }
    Ref doc = new_dict();
    dict_set(doc.get(), "card", str("URLBasedModalCard").get());
    dict_set(doc.get(), "data", data.get());
    return doc;
}

// The modal, then every map card's own children() (lists, joined with `+`
// in map order): a nested container lists what it holds.
static Ref children(Args& a) {
    PyObject* self = a[0];
    std::vector<Ref> found = map_children(attr(self, "content_map").get());
    Ref joined = new_list();
    for (const Ref& part : found) joined = Ref::steal(PyNumber_Add(joined.get(), part.get()));
    Ref result = new_list();
    list_append(result.get(), self);
    return Ref::steal(PyNumber_Add(result.get(), joined.get()));
}

static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Dict", "Optional"});
    Ref card = card_base_class(m);

    CardClass("URLBasedModalCard", m)
        .fields({
            {"name", "str", required()},
            {"target_key", "str", required()},
            {"content_map", "Dict[str, Card]", new_dict_default()},
            {"force_key", "Optional[str]", default_value(Py_None)},
            {"use_socketio_support", "bool", default_value(Py_False)},
            {"use_centrifuge_support", "bool", default_value(Py_False)},
            {"use_mitt_support", "bool", default_value(Py_False)},
            {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
        })
        .method("generate", {}, "dict", generate)
        .method("children", {}, "list", children)
        .event("create_open_modal_event", "openModal", {req("modal_name", "str", Check::Str)},
               [](Args& a) {
                   Ref payload = new_dict();
                   dict_set(payload.get(), "modalName", a[1]);
                   return payload;
               })
        .event("create_close_modal_event", "closeModal", {}, [](Args&) { return new_dict(); })
        .build(card.get());
}

}  // namespace zveldrape

ZINDORA_MODULE(veldrape, "zindora.fields.common.veldrape", zveldrape::exec_module)
