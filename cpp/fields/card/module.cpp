// zindora.fields.card: the card base types and the module's top level.
#include "card.hpp"

namespace zcard {

// Runs as the module's body. It first binds each imported module and name as a module global, then
// defines the module's classes and constants.
static void exec_module(PyObject* m) {
    using namespace zc;
    // These imports must come before the define_ calls. define_card_compilation reads `dataclass`
    // and define_constants reads `TypeVar` back from the module's globals.
    for (const char* name : {"inspect", "json", "uuid"}) import_module_into(m, name);
    import_names(m, "copy", {"deepcopy"});
    import_names(m, "dataclasses", {"MISSING", "dataclass", "field", "fields", "is_dataclass", "make_dataclass", "replace"});
    import_names(m, "functools", {"wraps"});
    import_names(m, "typing", {"Dict", "Optional", "Type", "Any", "List", "OrderedDict", "TypeVar", "ClassVar"});
    import_names(m, "adaptix", {"Retort"});
    import_names(m, "agents", {"Agent", "ModelSettings"});
    import_names(m, "dataclasses_json", {"DataClassJsonMixin", "LetterCase", "dataclass_json"});
    import_names(m, "dataclasses_jsonschema", {"JsonSchemaMixin"});
    import_names(m, "zindora.sigrune", {"SocketIOEvent"});

    define_card_compilation(m);
    define_constants(m);
    define_card(m);
    define_input_card(m);
    define_qexcompile(m);
}

}  // namespace zcard

ZINDORA_MODULE(card, "zindora.fields.card", zcard::exec_module)
