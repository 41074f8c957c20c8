// zindora.fields.common.compiled: CompiledCard, a card sent as a JSON Patch
// against the document its wrapped card had when the compiled card was made.
#include "card_class.hpp"
#include "module.hpp"
#include "nesting.hpp"

namespace zcompiled {

using namespace zc;

// The wrapped card may be a compiled card, or (by mistake) this one: each
// step into it is one level of the shared guard.
static Ref wrapped_document(PyObject* self) {
    Ref wrapped = attr(self, "fields");
    return nested(" while generating a compiled card", [&] { return call_method(wrapped.get(), "generate"); });
}

static void exec_module(PyObject* m) {
    import_names(m, "typing", {"Optional"});
    import_names(m, "zindora.fields.card", {"Card", "CardCompilation"});
    Ref card = attr(m, "Card");
    Ref compilation_type = attr(m, "CardCompilation");
    Ref deepcopy = import_attr("copy", "deepcopy");

    CardClass cc("CompiledCard", m);
    cc.fields({
        {"name", "str", required()},
        {"fields", "Card", required()},
        {"_compiled_content", "Optional[CardCompilation]", default_value(Py_None)},
    });

    // The base is a deep copy of the wrapped card's document: documents may
    // hold the card's own mutable values (a style dict, a list of links), and
    // a base sharing them would change along with the card, so the patch
    // would miss those changes.
    cc.method("__post_init__", {}, "None", [compilation_type, deepcopy](Args& a) {
        PyObject* self = a[0];
        Ref name = attr(self, "name");
        Ref doc = wrapped_document(self);
        Ref base = call(deepcopy.get(), {doc.get()});
        Ref record = call(compilation_type.get(), {}, {{"name", name.get()}, {"content", base.get()}});
        set_attr(self, "_compiled_content", record.get());
        return none();
    });

    cc.method("generate", {}, "dict", [](Args& a) {
        PyObject* self = a[0];
        Ref jsonpatch = import("jsonpatch");  // needed only once a document is made
        Ref name = attr(self, "name");
        Ref base = attr(attr(self, "_compiled_content").get(), "content");
        Ref current = wrapped_document(self);
        Ref patch = call_method(jsonpatch.get(), "make_patch", {base.get(), current.get()});
        Ref operations = attr(patch.get(), "patch");
        Ref data = new_dict();
        dict_set(data.get(), "name", name.get());
        dict_set(data.get(), "patch", operations.get());
        Ref doc = new_dict();
        dict_set(doc.get(), "card", str("CompiledCard").get());
        dict_set(doc.get(), "data", data.get());
        return doc;
    });

    cc.method("compile", {}, "CardCompilation", [](Args& a) { return attr(a[0], "_compiled_content"); });

    cc.method("children", {}, "list", [](Args& a) {
        Ref wrapped = attr(a[0], "fields");
        return nested(" while listing a compiled card's cards", [&] { return call_method(wrapped.get(), "children"); });
    });

    cc.build(card.get());
}

}  // namespace zcompiled

ZINDORA_MODULE(compiled, "zindora.fields.common.compiled", zcompiled::exec_module)
