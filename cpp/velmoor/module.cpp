// zindora.velmoor: what importing the module does, and the header of `Web`.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "velmoor.hpp"

namespace zv {

namespace {
// Builds the module at import. exec_module imports the names that the other files read back
// through module_attr, runs every registered module item, then assembles class `Web` from its
// fixed attributes and every registered member. Registrations come from objects constructed during
// static initialisation, and each appends an (order, function) pair to one of two registries. Both
// registries are sorted by order before use, so files can register in any sequence. The registries
// are function-local statics, created on first call, so a registration that runs before this
// file's other statics are initialised still finds its vector built.
std::vector<std::pair<int, DefineMember>>& members() {
    static std::vector<std::pair<int, DefineMember>> v;
    return v;
}
std::vector<std::pair<int, DefineModuleItem>>& module_items() {
    static std::vector<std::pair<int, DefineModuleItem>> v;
    return v;
}
}  // namespace

MemberRegistration::MemberRegistration(int order, DefineMember fn) { members().emplace_back(order, fn); }
ModuleItemRegistration::ModuleItemRegistration(int order, DefineModuleItem fn) {
    module_items().emplace_back(order, fn);
}

zc::Ref module_attr(PyObject* module, const char* name) { return zc::attr(module, name); }

// Looks sys.stdout or sys.stderr up at each call, so a stream replaced after import is the one
// written to; when the name is missing, file=None is passed. Parts are joined as print joins its
// positional arguments: with spaces and a final newline.
static void print_to(const char* stream, std::initializer_list<PyObject*> parts) {
    static PyObject* print_fn = zc::leak(zc::import_attr("builtins", "print"));
    PyObject* file = PySys_GetObject(stream);  // borrowed; the stream in force now
    zc::Ref args = zc::Ref::steal(PyTuple_New((Py_ssize_t)parts.size()));
    Py_ssize_t i = 0;
    for (PyObject* p : parts) PyTuple_SET_ITEM(args.get(), i++, Py_NewRef(p));
    zc::Ref kwargs = zc::new_dict();
    zc::dict_set(kwargs.get(), "file", file ? file : Py_None);
    zc::call_object(print_fn, args.get(), kwargs.get());
}

void print_err(std::initializer_list<PyObject*> parts) { print_to("stderr", parts); }
void print_out(std::initializer_list<PyObject*> parts) { print_to("stdout", parts); }

static const char* WEB_DOC =
    "\n"
    "    Main class for a FastAPI-based web application integrating Holvane AsyncPages.\n"
    "\n"
    "    Handles:\n"
    "        - Page registration and AJAX endpoints\n"
    "        - SocketIO or Centrifuge real-time support\n"
    "        - CORS and static file serving\n"
    "        - Form submission and aggregation\n"
    "        - Precompilation of page content\n"
    "    ";

static void exec_module(PyObject* m) {
    using namespace zc;
    for (const char* name : {"hashlib", "inspect", "json", "logging", "os", "sys"}) import_module_into(m, name);
    import_names(m, "functools", {"wraps"});
    import_names(m, "pathlib", {"Path"});
    import_module_into(m, "jwt");
    import_module_into(m, "uvicorn");
    import_names(m, "starlette.datastructures", {"ImmutableMultiDict"});
    import_names(m, "zindora.async_page", {"AsyncPage"});
    import_names(m, "zindora.types", {"get_rich_signature", "ParsedQexField", "RawQexField"});
    Ref environ = attr(attr(m, "os").get(), "environ");
    // Setting the variable through os.environ also puts it in the process environment, so
    // libraries loaded by later imports see it.
    check(PyObject_SetItem(environ.get(), str("KMP_DUPLICATE_LIB_OK").get(), str("TRUE").get()));
    import_module_into(m, "time");
    import_module_into(m, "zipfile");
    import_names(m, "datetime", {"datetime"});
    import_names(m, "typing",
                 {"Any", "Awaitable", "Callable", "Collection", "Dict", "List", "Literal", "Optional", "TypedDict"});
    import_names(m, "fastapi", {"Depends", "FastAPI", "File", "Form", "Request", "Response", "UploadFile", "status"});
    import_names(m, "fastapi.middleware.cors", {"CORSMiddleware"});
    import_names(m, "fastapi.responses", {"RedirectResponse"});
    import_names(m, "fastapi.staticfiles", {"StaticFiles"});
    import_names(m, "fastapi.templating", {"Jinja2Templates"});
    import_names(m, "pydantic.fields", {"FieldInfo"});

    // Copies of the registries are sorted, so the registries themselves keep registration order.
    // stable_sort keeps items with equal order in the order they registered. Module items run
    // before `Web` is built.
    auto items = module_items();
    std::stable_sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [order, fn] : items) fn(m);

    // Namespace order of a class statement with annotations: __annotations__
    // is set up before the docstring is stored.
    ClassBuilder web("Web", m);
    web.annotate("FORM_PARSING_OPTIONS", "FormParsingOptions");
    web.attr("__doc__", str(WEB_DOC).get());
    web.attr("QEXBREAK", str("__zindora__").get());
    Ref options = new_dict();
    dict_set(options.get(), "max_files", integer(100000).get());
    dict_set(options.get(), "max_fields", integer(100000).get());
    dict_set(options.get(), "max_part_size", integer(104857600).get());
    // These are class attributes: every instance reads this same dict until it assigns its own, so
    // an in-place change made through one instance is seen by all.
    web.attr("FORM_PARSING_OPTIONS", options.get());
    auto ordered = members();
    std::stable_sort(ordered.begin(), ordered.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [order, fn] : ordered) fn(web, m);
    Ref cls = web.build({(PyObject*)&PyBaseObject_Type});
    check(PyModule_AddObjectRef(m, "Web", cls.get()));
}

}  // namespace zv

ZINDORA_MODULE(velmoor, "zindora.velmoor", zv::exec_module)
