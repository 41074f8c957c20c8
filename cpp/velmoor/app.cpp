// Application assembly: CORS, the API routes, and the browser front end
// (one static mount per sub-folder, every other path answered by index.html).
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// The catch-all route's handler: the front end routes in the browser. Its
// closure is the templates object.
Task render_index(Args a) {
    PyObject* templates = a.closure.get();
    Ref context = new_dict();
    dict_set(context.get(), "request", a[0]);
    // Keyword form: the positional (name, context) form is gone from current Starlette.
    co_return call_method(templates, "TemplateResponse", {},
                          {{"request", a[0]}, {"name", str("index.html").get()}, {"context", context.get()}});
}

// Mounts each sub-folder of static_path, then adds the catch-all GET route. Starlette matches
// routes in the order they were added, so a request under a sub-folder's prefix reaches its files
// before index.html can answer it.
void mount_front_end(PyObject* web, PyObject* app, PyObject* module) {
    Ref os_path = attr(module_attr(module, "os").get(), "path");
    Ref static_path = attr(web, "static_path");
    Ref entries = call_method(module_attr(module, "os").get(), "listdir", {static_path.get()});
    Ref static_files = module_attr(module, "StaticFiles");
    Ref it = Ref::steal(PyObject_GetIter(entries.get()));
    // PyIter_Next gives null both at the end and on failure, so the check after the loop tells the
    // two apart.
    while (Ref folder = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref dir = call_method(os_path.get(), "join", {static_path.get(), folder.get()});
        // Plain files at the top of static_path get no mount of their own; they are reached only
        // through the templates object.
        if (!truth(call_method(os_path.get(), "isdir", {dir.get()}).get())) continue;
        Ref prefix = attr(web, "admin_subdomain");
        // Both operands must be str for PyNumber_Add to concatenate: a prefix of "/" and a folder
        // "assets" give the mount path "/assets/".
        Ref path = Ref::steal(PyNumber_Add(prefix.get(), folder.get()));
        path = Ref::steal(PyNumber_Add(path.get(), str("/").get()));
        Ref files = call(static_files.get(), {}, {{"directory", dir.get()}});
        Ref name = Ref::steal(PyNumber_Add(str("Static for ").get(), folder.get()));
        call_method(app, "mount", {path.get(), files.get()}, {{"name", name.get()}});
    }
    if (PyErr_Occurred()) throw_pending();

    Ref templates = call(module_attr(module, "Jinja2Templates").get(), {}, {{"directory", static_path.get()}});
    FunctionInfo fi;
    fi.name = "serve_react_app";
    fi.qualname = "Web.get_app.<locals>.serve_react_app";
    fi.module = module;
    fi.closure = templates.get();
    Ref handler = make_async_function(
        fi, Params("serve_react_app", {req("request", "Request"), req("full_path", "str")}), render_index);
    // The ":path" converter also matches slashes, so with the prefix "/" the pattern
    // "/{full_path:path}" catches every path that no earlier route took.
    Ref catch_all = Ref::steal(PyNumber_Add(attr(web, "admin_subdomain").get(), str("{full_path:path}").get()));
    // app.get(path) returns a decorator, and calling it with the handler registers the route.
    call(call_method(app, "get", {catch_all.get()}).get(), {handler.get()});
}

void define_get_app(ClassBuilder& cls, PyObject* module) {
    cls.method("get_app", Params("get_app", {req("self"), var_kwargs("app_kwgs", "Any")}, "FastAPI"),
               [module](Args& a) {
                   PyObject* web = a[0];
                   Ref kwargs = a.varkw;
                   // The "app" keyword is removed so it never reaches FastAPI. A non-None app is
                   // reused as given, and the other keywords are then ignored.
                   Ref app = Ref::borrow(dict_get(kwargs.get(), str("app").get()));
                   if (app) check(PyDict_DelItemString(kwargs.get(), "app"));
                   if (!app || app.get() == Py_None) {
                       Ref no_args = tuple({});
                       app = call_object(module_attr(module, "FastAPI").get(), no_args.get(), kwargs.get());
                   }
                   // Origins come from cors_origins, with credentials allowed, all methods and
                   // headers accepted, and Set-Cookie exposed to the browser.
                   if (truth(attr(web, "enable_cors").get())) {
                       Ref any = new_list();
                       list_append(any.get(), str("*").get());
                       Ref any_headers = new_list();
                       list_append(any_headers.get(), str("*").get());
                       Ref expose = new_list();
                       list_append(expose.get(), str("Set-Cookie").get());
                       Ref origins = attr(web, "cors_origins");
                       call_method(app.get(), "add_middleware", {module_attr(module, "CORSMiddleware").get()},
                                   {{"allow_origins", origins.get()},
                                    {"allow_credentials", Py_True},
                                    {"allow_methods", any.get()},
                                    {"allow_headers", any_headers.get()},
                                    {"expose_headers", expose.get()}});
                   }
                   // The API endpoints are registered before the front end, so the catch-all added
                   // later cannot shadow them.
                   call_method(web, "add_endpoints", {app.get()});
                   // With disable_serving set, the app gets no static mounts and no index.html
                   // route.
                   if (truth(attr(web, "disable_serving").get())) return app;
                   mount_front_end(web, app.get(), module);
                   return app;
               });
}

}  // namespace

ZV_MEMBER(9, define_get_app);

}  // namespace zv
