// What the boxes holding exactly one card share: the document with the
// child's whole document under "content", the card tree and clear() passing
// through to the child, and a representation showing only the child.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "card_class.hpp"
#include "zindora_core.hpp"

namespace zsingle {

using namespace zc;

// A key of the document's "data" and the field it holds.
struct DataKey {
    const char* key;
    const char* field;
};

// Adds generate, children, clear and __repr__, in this order. `tag` is the
// literal type tag (subclasses keep it); `repr_prefix` is e.g. "Box(".
inline void add_single_child_members(CardClass& cc, const char* tag, std::vector<DataKey> keys,
                                     const char* repr_prefix) {
    std::vector<std::pair<Ref, Ref>> names;  // owned: key text, field name
    for (const auto& k : keys) names.emplace_back(interned(k.key), interned(k.field));
    Ref tag_text = interned(tag);

    cc.method("generate", {}, "dict", [tag_text, names](Args& a) {
        PyObject* self = a[0];
        Ref child = attr(self, "child");
        // The child's document comes first, before any field is read.
        // Boxes may hold boxes, or (by mistake) themselves: each step into
        // the child is one level of the shared guard.
        Ref content =
            nested(" while generating a box's content", [&] { return call_method(child.get(), "generate"); });
        Ref data = new_dict();
        for (const auto& [key, field] : names) dict_set(data.get(), key.get(), attr(self, field.get()).get());
        Ref doc = new_dict();
        dict_set(doc.get(), "card", tag_text.get());
        dict_set(doc.get(), "content", content.get());
        dict_set(doc.get(), "data", data.get());
        return doc;
    });

    // An unnamed box stays out of the tree; its child's cards do not.
    cc.method("children", {}, "list", [](Args& a) {
        PyObject* self = a[0];
        Ref name = attr(self, "name");
        Ref own = new_list();
        if (name.get() != Py_None) list_append(own.get(), self);
        Ref child = attr(self, "child");
        Ref kids = nested(" while listing a box's cards", [&] { return call_method(child.get(), "children"); });
        return Ref::steal(PyNumber_Add(own.get(), kids.get()));
    });

    cc.method("clear", {}, "None", [](Args& a) {
        Ref child = attr(a[0], "child");
        nested(" while clearing a box", [&] { return call_method(child.get(), "clear"); });
        return none();
    });

    std::string prefix(repr_prefix);
    cc.method("__repr__", {}, "str", [prefix](Args& a) {
        Ref child = attr(a[0], "child");
        Ref shown = Ref::steal(PyObject_Repr(child.get()));
        Ref head = str(prefix);
        Ref text = Ref::steal(PyUnicode_Concat(head.get(), shown.get()));
        Ref tail = str(")");
        return Ref::steal(PyUnicode_Concat(text.get(), tail.get()));
    });
}

}  // namespace zsingle
