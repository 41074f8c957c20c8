// zindora.fields.containers.fab: FABCard, a floating action button in a page
// corner that holds any number of cards and sends their documents as its
// content. It takes no part in real-time events.
#include "zindora_core.hpp"

namespace zfab {

using namespace zc;

// A fresh style map for every card, inner dictionaries included.
static Ref default_sx_map(Args&) {
    Ref map = new_dict();
    for (const char* part : {"button", "content", "container"}) dict_set(map.get(), part, new_dict().get());
    return map;
}

// The documents of the held cards, in order. Buttons may hold buttons, or
// (by mistake) themselves: the step into them is one level of the shared guard.
static Ref held_documents(PyObject* fields) {
    NestingGuard guard(" while generating a button's cards");
    Ref it = Ref::steal(PyObject_GetIter(fields));
    Ref content = new_list();
    while (Ref card = Ref::steal_nullable(PyIter_Next(it.get()))) {
        list_append(content.get(), call_method(card.get(), "generate").get());
    }
    if (PyErr_Occurred()) throw_pending();
    return content;
}

// The tag is fixed, so subclasses render as the button too. Every held card's
// document is made before any field of "data" is read.
static Ref generate(Args& a) {
    PyObject* self = a[0];
    Ref content = held_documents(attr(self, "fields").get());
    Ref data = new_dict();
    for (const auto& [key, field] : {std::pair{"name", "name"},
                                     {"position", "position"},
                                     {"positionPadding", "position_padding"},
                                     {"iconUrl", "icon_url"},
                                     {"sxMap", "sx_map"}}) {
        dict_set(data.get(), key, attr(self, field).get());
    }
    Ref doc = new_dict();
    dict_set(doc.get(), "card", str("FABCard").get());
    dict_set(doc.get(), "content", content.get());
    dict_set(doc.get(), "data", data.get());
    return doc;
}

static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Any", "Dict", "List", "Literal", "Optional"});
    Ref card = card_base_class(m);

    FunctionInfo factory;
    factory.name = "default_sx_map";
    factory.qualname = "FABCard.default_sx_map";
    factory.module = m;
    Ref sx_map = make_function(factory, Params("default_sx_map", {}), default_sx_map);

    CardClass("FABCard", m)
        .fields({
            {"fields", "List[Card]", required()},
            {"position", "Literal['top-left', 'top-right', 'bottom-left', 'bottom-right']",
             default_value(str("bottom-left").get())},
            {"position_padding", "int | str", default_value(integer(16).get())},
            {"icon_url", "Optional[str]", default_value(Py_None)},
            {"sx_map", "Dict[Literal['button', 'content', 'container'], Any]", default_factory(sx_map.get())},
            {"name", "Optional[str]", default_value(Py_None)},
        })
        .method("generate", {}, "dict", generate)
        .build(card.get());
}

}  // namespace zfab

ZINDORA_MODULE(fab, "zindora.fields.containers.fab", zfab::exec_module)
