// CardCompilation and the module constants.
#include "card.hpp"

namespace zcard {

using namespace zc;

static const char* COMPILATION_DOC =
    "\n"
    "    Precompiled page containing card fields and lazily mapped events.\n"
    "\n"
    "    name: name of the component\n"
    "    content: content generated at compilation\n"
    "    ";

// Builds a plain class on object that holds only the two annotations. The module's `dataclass`
// then turns them into required `name` and `content` init fields, and the decorated class is what
// gets exported.
void define_card_compilation(PyObject* m) {
    ClassBuilder cb("CardCompilation", m, COMPILATION_DOC);
    cb.annotate("name", "str");
    cb.annotate("content", "Dict[str, Any]");
    Ref cls = cb.build({(PyObject*)&PyBaseObject_Type});
    cls = call(attr(m, "dataclass").get(), {cls.get()});
    check(PyModule_AddObjectRef(m, "CardCompilation", cls.get()));
}

void define_constants(PyObject* m) {
    // The bound is the text "Card", a forward reference: define_constants runs before define_card,
    // so no Card class exists yet.
    Ref tcard = call(attr(m, "TypeVar").get(), {str("TCard").get()}, {{"bound", str("Card").get()}});
    // TypeVar takes its module from the calling Python frame: the importer here.
    set_attr(tcard.get(), "__module__", attr(m, "__name__").get());
    check(PyModule_AddObjectRef(m, "TCard", tcard.get()));
    check(PyModule_AddObjectRef(m, "BASE_OPENAI_MODEL", str("gpt-5-codex").get()));
    Ref fields = new_list();
    for (const char* f : {"pathname", "kwargs", "deps_names", "use_centrifuge_support", "use_socketio_support",
                          "use_mitt_support", "centrifuge_channel"})
        list_append(fields.get(), str(f).get());
    // The list is exported as it is, so every importer of the module shares this one list object.
    check(PyModule_AddObjectRef(m, "NOT_AGENTIC_FIELDS", fields.get()));
}

}  // namespace zcard
