// Web.compile: every page's compilation gathered into content.json.
#include <optional>

#include "velmoor.hpp"

namespace zv {

namespace {

using namespace zc;

enum { SELF, OUTPUT_PATH, LEVEL, EXCLUDE_ROUTES };

// "Page <route> :: <page> has no fields to compile", both in their str() form.
[[noreturn]] void raise_no_fields(PyObject* route, PyObject* page) {
    Ref parts = new_list();
    list_append(parts.get(), str("Page ").get());
    list_append(parts.get(), Ref::steal(PyObject_Str(route)).get());
    list_append(parts.get(), str(" :: ").get());
    list_append(parts.get(), Ref::steal(PyObject_Str(page)).get());
    list_append(parts.get(), str(" has no fields to compile").get());
    Ref message = Ref::steal(PyUnicode_Join(str("").get(), parts.get()));
    PyErr_SetObject(PyExc_RuntimeError, message.get());
    throw_pending();
}

// Runs a clean-up step on a failure path; its own error must not hide the
// one being reported.
template <class F>
void quietly(F&& f) {
    (void)attempt_any(f);  // dropped outside any handler
}

// Writes `text` as <directory>/content.json. The text goes to a new file
// beside the target first, which is then moved over it: a failed write never
// leaves a truncated file where a good one stood.
void write_content_file(PyObject* module, PyObject* directory, PyObject* text) {
    Ref os = module_attr(module, "os");
    Ref target = Ref::steal(PyNumber_TrueDivide(directory, str("content.json").get()));
    // The temporary name is joined as text: path objects intern every part
    // of a path for good, and this one is new on every call.
    Ref token = attr(call(import_attr("uuid", "uuid4").get()).get(), "hex");
    Ref temp_name = Ref::steal(PyUnicode_Concat(str(".content.json.").get(), token.get()));
    Ref folder = Ref::steal(PyOS_FSPath(directory));
    Ref temp = call(attr(attr(os.get(), "path").get(), "join").get(), {folder.get(), temp_name.get()});
    // Mode "x": a fresh file of our own; a name already there (a link
    // included) is refused rather than written through.
    Ref file = call(import_attr("io", "open").get(), {temp.get(), str("x").get()},
                    {{"encoding", str("utf-8").get()}, {"newline", str("").get()}});
    std::optional<PyError> failure;
    try {
        call_method(file.get(), "write", {text});
        call_method(file.get(), "close");
        call_method(os.get(), "replace", {temp.get(), target.get()});
        return;
    } catch (PyError& e) {
        failure = e;
    }
    quietly([&] { call_method(file.get(), "close"); });
    quietly([&] { call_method(os.get(), "unlink", {temp.get()}); });
    throw *failure;
}

Ref compile(PyObject* module, Args& a) {
    PyObject* self = a[SELF];
    PyObject* output_path = a[OUTPUT_PATH];
    PyObject* level = a[LEVEL];
    Ref exclude = a[EXCLUDE_ROUTES] == Py_None ? new_list() : Ref::borrow(a[EXCLUDE_ROUTES]);
    Ref async_page = module_attr(module, "AsyncPage");
    Ref none_level = str("none");
    Ref pages = new_dict();
    Ref components = new_dict();

    Ref items = call_method(attr(self, "pages").get(), "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        auto [route, page] = unpack_pair(pair.get());
        if (contains(exclude.get(), route.get())) continue;
        if (!is_instance(page.get(), async_page.get()) || !has_attr(page.get(), "fields"))
            raise_no_fields(route.get(), page.get());
        Ref compilation = call_method(page.get(), "compile", {}, {{"level", level}});
        if (!equal(level, none_level.get())) {
            Ref paths = call_method(self, "_page_paths", {route.get()});
            Ref path_it = Ref::steal(PyObject_GetIter(paths.get()));
            while (Ref path = Ref::steal_nullable(PyIter_Next(path_it.get()))) {
                Ref content = attr(compilation.get(), "compiled_content");
                check(PyObject_SetItem(pages.get(), path.get(), content.get()));
            }
            if (PyErr_Occurred()) throw_pending();
        }
        call_method(components.get(), "update", {attr(compilation.get(), "compiled_components").get()});
    }
    if (PyErr_Occurred()) throw_pending();

    if (output_path == Py_None) return none();
    call_method(output_path, "mkdir", {}, {{"parents", Py_True}, {"exist_ok", Py_True}});
    Ref document = new_dict();
    dict_set(document.get(), "pages", pages.get());
    dict_set(document.get(), "components", components.get());
    // Encoded before any file is touched: what the encoder refuses leaves
    // an existing content.json as it was.
    Ref text = call_method(module_attr(module, "json").get(), "dumps", {document.get()});
    write_content_file(module, output_path, text.get());
    return none();
}

void define_compile(ClassBuilder& web, PyObject* module) {
    // The method holds its defining module; a Ref captured here would hide
    // that reference from the collector.
    web.method("compile",
               Params("compile",
                      {req("self"), opt("output_path", Py_None, "Optional[Path]"),
                       opt("level", str("fields").get(), "Literal['fields', 'data', 'none']"),
                       opt("exclude_routes", Py_None, "Optional[Collection[str]]")},
                      "None"),
               [module](Args& a) { return compile(module, a); });
}

}  // namespace

ZV_MEMBER(31, define_compile);

}  // namespace zv
