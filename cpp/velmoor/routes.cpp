// Route registration: the support and sign-in routes, then every page's
// content (or compiled-events) routes, the AJAX routes and the form routes.
// The paths are the contract with the front end, which builds the same ones.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// prefix + part + prefix-without-leading-slash + tail, joined as Python's `+`
// joins (a tail that is not text fails there, as a concatenation).
Ref route_path(PyObject* web, const char* part, PyObject* tail) {
    // Registers every route of the application on a FastAPI app. add_endpoints adds the optional
    // token route and the support route, then the page content routes, the AJAX POST and GET
    // routes and the form routes, in that order; this is also the order in which the app tries
    // them. Endpoints come from factory methods looked up on the `Web` instance, so a subclass
    // overriding a factory changes what is registered. Settings are read from the instance at each
    // step. Example: prefix "/", part "api/content/" and tail "home" give "/" + "api/content/" +
    // "" + "home" = "/api/content/home".
    Ref prefix = attr(web, "admin_subdomain");
    // An empty prefix slices to an empty text, so the path starts with `part` and has no leading
    // slash.
    Ref inner = Ref::steal(PySequence_GetSlice(prefix.get(), 1, PY_SSIZE_T_MAX));
    Ref path = Ref::steal(PyNumber_Add(prefix.get(), str(part).get()));
    path = Ref::steal(PyNumber_Add(path.get(), inner.get()));
    return Ref::steal(PyNumber_Add(path.get(), tail));
}

void register_route(PyObject* app, const char* method, PyObject* path, PyObject* endpoint) {
    // The same as decorating with @app.get(path) or @app.post(path); the decorator's return value
    // is dropped.
    Ref decorator = call_method(app, method, {path});
    call(decorator.get(), {endpoint});
}

// Calls `fn(key, value)` for each item of the mapping, in its order; an item
// is unpacked as `for key, value in mapping.items()` would.
template <class F>
void for_items(PyObject* mapping, F&& fn) {
    Ref items = call_method(mapping, "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref item = Ref::steal_nullable(PyIter_Next(it.get()))) {
        auto [key, value] = unpack_pair(item.get());
        fn(key.get(), value.get());
    }
    if (PyErr_Occurred()) throw_pending();
}

template <class F>
void for_each(PyObject* iterable, F&& fn) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    while (Ref item = Ref::steal_nullable(PyIter_Next(it.get()))) fn(item.get());
    if (PyErr_Occurred()) throw_pending();
}

Ref setting(PyObject* web, const char* name) { return attr(web, name); }

// Reads the flags at each request: they are the application's current
// settings. Its closure is the application.
Task support_answer(Args a) {
    PyObject* web = a.closure.get();
    // The match is case-insensitive, so "SocketIO" matches; any other name answers False without
    // reading a flag.
    Ref lowered = call_method(a[0], "lower");
    const char* flag = nullptr;
    if (equal(lowered.get(), str("socketio").get()))
        flag = "use_socketio_support";
    else if (equal(lowered.get(), str("centrifuge").get()))
        flag = "use_centrifuge_support";
    co_return flag ? attr(web, flag) : boolean(false);
}

// GET "/api/support/{name}": which real-time transport the application runs.
Ref make_check_support(PyObject* web, PyObject* module) {
    FunctionInfo fi;
    fi.name = "check_support";
    fi.qualname = "Web.add_endpoints.<locals>.check_support";
    fi.module = module;
    fi.closure = web;
    // Takes one parameter, `name`, which FastAPI fills from the {name} segment of the route path.
    return make_async_function(fi, Params("check_support", {req("name")}), support_answer);
}

// One content (or compiled-events) endpoint per page, under every path of the page.
void add_page_routes(PyObject* web, PyObject* app) {
    for_items(setting(web, "pages").get(), [&](PyObject* page_path, PyObject* page) {
        // Compiled pages get the compiled-events factory and no cookie_options. In either case the
        // typed variant is chosen when is_typed is true.
        bool compiled = truth(attr(page, "is_compiled").get());
        bool typed = truth(attr(page, "is_typed").get());
        const char* factory;
        const char* part;
        Ref endpoint;
        Ref cookie_keys = setting(web, "cookie_keys");
        Ref rule = setting(web, "aggregation_rule");
        if (!compiled) {
            factory = typed ? "make_send_content_typed" : "make_send_content";
            part = "api/content/";
            Ref options = setting(web, "cookie_options");
            Ref logger = setting(web, "error_logger");
            Ref log_errors = setting(web, "log_handler_errors");
            endpoint = call_method(web, factory, {page_path, page, cookie_keys.get()},
                                   {{"aggregation_rule", rule.get()},
                                    {"cookie_options", options.get()},
                                    {"error_logger", logger.get()},
                                    {"log_handler_errors", log_errors.get()}});
        } else {
            factory = typed ? "make_send_compiled_events_typed" : "make_send_compiled_events";
            part = "api/compiled/events/";
            Ref logger = setting(web, "error_logger");
            Ref log_errors = setting(web, "log_handler_errors");
            endpoint = call_method(web, factory, {page_path, page, cookie_keys.get()},
                                   {{"aggregation_rule", rule.get()},
                                    {"error_logger", logger.get()},
                                    {"log_handler_errors", log_errors.get()}});
        }
        // One endpoint object serves the page path and each of its aliases.
        Ref paths = call_method(web, "_page_paths", {page_path});
        for_each(paths.get(), [&](PyObject* path) {
            register_route(app, "get", route_path(web, part, path).get(), endpoint.get());
        });
    });
}

// One AJAX route per key, under the key only.
void add_ajax_routes(PyObject* web, PyObject* app, const char* map, const char* method, const char* plain,
                     const char* typed_factory) {
    for_items(setting(web, map).get(), [&](PyObject* key, PyObject* handler) {
        // The handler must be a bound method: __self__ is the page it belongs to, and that page's
        // is_typed picks the factory.
        Ref page = attr(handler, "__self__");
        // Only the key forms the path, so AJAX keys share one namespace across all pages.
        Ref path = route_path(web, "api/ajax_content/", key);
        bool typed = truth(attr(page.get(), "is_typed").get());
        Ref rule = setting(web, "aggregation_rule");
        Ref logger = setting(web, "error_logger");
        Ref log_errors = setting(web, "log_handler_errors");
        Ref endpoint = call_method(web, typed ? typed_factory : plain, {key},
                                   {{"page", page.get()},
                                    {"handler", handler},
                                    {"aggregation_rule", rule.get()},
                                    {"error_logger", logger.get()},
                                    {"log_handler_errors", log_errors.get()}});
        register_route(app, method, path.get(), endpoint.get());
    });
}

// One form endpoint per page, compiled pages included.
void add_form_routes(PyObject* web, PyObject* app) {
    for_items(setting(web, "pages").get(), [&](PyObject* page_path, PyObject* page) {
        bool typed = truth(attr(page, "is_typed").get());
        Ref rule = setting(web, "aggregation_rule");
        Ref prefix = setting(web, "admin_subdomain");
        Ref disable_serving = setting(web, "disable_serving");
        Ref serving_url = setting(web, "serving_url");
        Ref logger = setting(web, "error_logger");
        Ref log_errors = setting(web, "log_handler_errors");
        // Form endpoints get the serving settings that content endpoints do not.
        Ref endpoint = call_method(web, typed ? "make_process_page_form_typed" : "make_process_page_form",
                                   {page_path, page},
                                   {{"aggregation_rule", rule.get()},
                                    {"admin_subdomain", prefix.get()},
                                    {"disable_serving", disable_serving.get()},
                                    {"serving_url", serving_url.get()},
                                    {"error_logger", logger.get()},
                                    {"log_handler_errors", log_errors.get()}});
        Ref paths = call_method(web, "_page_paths", {page_path});
        for_each(paths.get(), [&](PyObject* path) {
            // Forms are posted to "api/process/" under each path of the page.
            register_route(app, "post", route_path(web, "api/process/", path).get(), endpoint.get());
        });
    });
}

void define_add_endpoints(ClassBuilder& cls, PyObject* module) {
    cls.method("add_endpoints", Params("add_endpoints", {req("self"), req("app", "FastAPI")}), [module](Args& a) {
        PyObject* web = a[0];
        PyObject* app = a[1];
        // The token route is registered only when Centrifuge support is on at the time
        // add_endpoints runs.
        if (truth(setting(web, "use_centrifuge_support").get())) {
            Ref handler = make_centrifuge_token_handler(web, module);
            register_route(app, "get", str("/api/centrifuge/gen_token").get(), handler.get());
        }
        // response_model=bool makes FastAPI validate and document the answer as a boolean.
        Ref support = call_method(app, "get", {str("/api/support/{name}").get()},
                                  {{"response_model", (PyObject*)&PyBool_Type}});
        call(support.get(), {make_check_support(web, module).get()});
        add_page_routes(web, app);
        add_ajax_routes(web, app, "ajax_post", "post", "make_send_ajax_post_content",
                        "make_send_ajax_post_content_typed");
        add_ajax_routes(web, app, "ajax_get", "get", "make_send_ajax_get_content",
                        "make_send_ajax_get_content_typed");
        add_form_routes(web, app);
        // Returns the same app, so the call can be chained.
        return Ref::borrow(app);
    });
}

}  // namespace

ZV_MEMBER(8, define_add_endpoints);

}  // namespace zv
