// zindora.code.gen: input-card classes from JSON Schema files, through the
// external datamodel-codegen command.
#include "gen.hpp"

namespace zgen {

static void exec_module(PyObject* m) {
    Ref doc = str("Generate card components from JSON schema.");
    set_attr(m, "__doc__", doc.get());
    for (const char* name : {"json", "os", "subprocess", "tempfile"}) import_module_into(m, name);
    import_names(m, "pathlib", {"Path"});
    import_names(m, "zindora.code.schema", {"load_schema"});
    add_rewriting(m);
    add_driver(m);
}

}  // namespace zgen

ZINDORA_MODULE(gen, "zindora.code.gen", zgen::exec_module)
