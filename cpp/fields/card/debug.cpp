// The one-card debug page: Card.debug.
#include <memory>

#include "card.hpp"
#include "from_import.hpp"

namespace zcard {

using namespace zc;

namespace {

// The browser front end comes from the local development server; the
// application answers it from its own port.
const char* DEV_SERVER_URL = "http://localhost:5173";
const char* APP_URL = "http://localhost:8008";
const char* LOOPBACK_HOST = "localhost";
constexpr long long APP_PORT = 8008;

// Keys of the constructor's own __dict__ holding what it needs: there the
// cyclic GC sees them (the page class refers to its constructor, and the
// constructor to the page class).
const char* CARD_KEY = "_card";
const char* PAGE_CLASS_KEY = "_page_class";

// `class DebugPage(AsyncPage)` whose constructor runs the base one and then
// makes `card` the page's root card.
Ref make_debug_page_class(PyObject* module, PyObject* async_page, PyObject* card) {
    ClassBuilder cb("DebugPage", module);
    cb.attr("__qualname__", str("Card.debug.<locals>.DebugPage").get());

    FunctionInfo info;
    info.name = "__init__";
    info.qualname = "Card.debug.<locals>.DebugPage.__init__";
    info.module = module;
    // The body reaches its own function object (alive while it is called)
    // through this borrowed pointer, set once the function exists.
    auto self_fn = std::make_shared<PyObject*>(nullptr);
    Ref init = make_function(info, Params("__init__", {req("_self")}, ""), [self_fn](Args& a) {
        PyObject* page = a[0];
        Ref state = attr(*self_fn, "__dict__");
        Ref page_class = item(state.get(), str(PAGE_CLASS_KEY).get());
        Ref card = item(state.get(), str(CARD_KEY).get());
        Ref base = call((PyObject*)&PySuper_Type, {page_class.get(), page});
        call_method(base.get(), "__init__");
        set_attr(page, "fields", card.get());
        return none();
    });
    *self_fn = init.get();
    cb.attr("__init__", init.get());

    Ref cls = cb.build({async_page});
    Ref state = attr(init.get(), "__dict__");
    dict_set(state.get(), CARD_KEY, card);
    dict_set(state.get(), PAGE_CLASS_KEY, cls.get());
    return cls;
}

Ref debug(Args& a) {
    PyObject* card = a[0];
    PyObject* use_socketio = a[1];  // already its truth value
    Ref async_page = from_import("async_page", "AsyncPage", 2);
    Ref web_class = from_import("velmoor", "Web", 2);

    Ref module = Ref::borrow(require_module());
    Ref page_class = make_debug_page_class(module.get(), async_page.get(), card);
    Ref pages = new_dict();
    dict_set(pages.get(), "", call(page_class.get()).get());

    Ref origins = new_list();
    list_append(origins.get(), str(APP_URL).get());
    list_append(origins.get(), str(DEV_SERVER_URL).get());
    Ref web = call(web_class.get(), {pages.get()},
                   {{"use_socketio_support", use_socketio},
                    {"enable_cors", Py_True},
                    {"disable_serving", Py_True},
                    {"serving_url", str(DEV_SERVER_URL).get()},
                    {"cors_origins", origins.get()}});
    Ref port = integer(APP_PORT);
    call_method(web.get(), "run", {}, {{"host", str(LOOPBACK_HOST).get()}, {"port", port.get()}, {"debug", Py_False}});
    return none();
}

}  // namespace

void add_debug(ClassBuilder& cb) {
    cb.method("debug", card_method("debug", {opt("use_socketio_support", Py_True, "bool", Check::Bool)}, "None"),
              debug);
}

}  // namespace zcard
