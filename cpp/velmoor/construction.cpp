// Web.__init__: checks the settings, registers pages, AJAX methods and IO
// cards, prints the start-up report, checks every card's real-time flags,
// fetches the front end when serving, and keeps every setting; and
// Web.handle_cookies.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {


// Positions of the constructor's parameters (0 is self).
enum P {
    // These positions index the bound arguments in init, so their order must match the Params list
    // built in define_init; adding a parameter in one place but not the other shifts every later
    // read.
    SELF, PAGES, NAME, AGGREGATION_RULE, ASSETS_PATH, ENABLE_CORS, COOKIE_KEYS, COOKIE_OPTIONS, ADMIN_SUBDOMAIN,
    CORS_ORIGINS, USE_SOCKETIO, USE_CENTRIFUGE, CENTRIFUGE_URL, CENTRIFUGE_API_KEY, CENTRIFUGE_HMAC_SECRET,
    CENTRIFUGE_SUB_FN, DISABLE_SERVING, SERVING_URL, ALLOW_AJAX_DUPLICATES, ERROR_LOGGER, LOG_HANDLER_ERRORS,
};

// Calls f with each item of any Python iterable. The item reference is dropped after each call, so
// f must take its own reference to anything it keeps.
template <class F>
void for_each(PyObject* iterable, F&& f) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    while (Ref x = Ref::steal_nullable(PyIter_Next(it.get()))) f(x.get());
    // PyIter_Next returns null both at the end and on error; only a set error indicator tells them
    // apart, and then the pending error is rethrown as a C++ exception.
    if (PyErr_Occurred()) throw_pending();
}

Ref text(const std::string& s) { return str(s); }

// Name of the object's type, used in error messages: a page instance gives its class name.
Ref class_name(PyObject* o) { return attr((PyObject*)Py_TYPE(o), "__name__"); }

// Both tests must pass, so "/" and "/admin/" are accepted, while "admin/" or "/admin" raise
// RuntimeError with the same message.
void check_admin_subdomain(PyObject* prefix) {
    static const char* msg = "Admin subdomain must ends with /";
    Ref slash = str("/");
    if (!truth(call_method(prefix, "endswith", {slash.get()}).get())) raise(PyExc_RuntimeError, msg);
    if (!truth(call_method(prefix, "startswith", {slash.get()}).get())) raise(PyExc_RuntimeError, msg);
}

// Lists ajax_post and then ajax_get, read back from self. Each item iterated from them is printed
// after its method label, for example "(POST) save".
void report_ajax(PyObject* self) {
    print_err({text("Registered Ajax:").get()});
    for (auto [member, label] : {std::pair{"ajax_post", "(POST) "}, std::pair{"ajax_get", "(GET) "}}) {
        Ref handlers = attr(self, member);
        for_each(handlers.get(), [&](PyObject* key) {
            print_err({text(label + to_text(key)).get()});
        });
    }
}

// Prints every supported event of every IO card. The names seen so far are kept in a set, so a
// name's first card prints nothing extra, and each later card with that name prints a warning
// naming its page.
void report_io(PyObject* self) {
    print_err({text("Registered IO events:").get()});
    Ref seen = Ref::steal(PySet_New(nullptr));
    Ref cards = attr(self, "io_cards");
    for_each(cards.get(), [&](PyObject* card) {
        Ref name = attr(card, "name");
        // PySet_Contains returns -1 on failure, for example for an unhashable name. check raises
        // in that case, before the value is used as a boolean.
        int dup = PySet_Contains(seen.get(), name.get());
        check(dup);
        if (dup) {
            Ref page = attr(card, "_Web__page_name");
            print_err({text("WARNING: Duplicate IO card name: " + to_text(name.get()) + "; Page: " + to_text(page.get()))
                           .get()});
        }
        check(PySet_Add(seen.get(), name.get()));
        Ref events = call_method(card, "get_supported_events");
        for_each(events.get(), [&](PyObject* event) {
            // Each event is printed as "(IO) qex" + event + "_" + card name. A card with a
            // repeated name is still listed.
            print_err({text("(IO) qex" + to_text(event) + "_" + to_text(name.get())).get()});
        });
    });
}

// Every card of every page may enable at most one transport, and a
// Centrifugo channel only together with Centrifugo.
void check_card_flags(PyObject* self) {
    Ref pages = attr(self, "pages");
    Ref values = call_method(pages.get(), "values");
    for_each(values.get(), [&](PyObject* page) {
        Ref fields = attr_or_null(page, "fields");
        // A page with no fields attribute, or whose fields lack children, is skipped without
        // error.
        if (!fields || !has_attr(fields.get(), "children")) return;
        Ref page_name = class_name(page);
        Ref cards = call_method(fields.get(), "children");
        for_each(cards.get(), [&](PyObject* card) {
            Ref as_text = Ref::steal(PyObject_Str(card));
            Ref name = attr_or_null(card, "name");
            // A card without a name is identified by str(card), so the error messages below still
            // point at it.
            if (!name) name = as_text;
            // Only an exact str or None is accepted as the name. A str subclass is rejected too.
            if (name.get() != Py_None && !PyUnicode_CheckExact(name.get())) raise_expected("str", name.get());
            Ref sio = attr_or_null(card, "use_socketio_support");
            Ref cio = attr_or_null(card, "use_centrifuge_support");
            // A missing flag attribute counts as False, as does any falsy value.
            bool socketio = sio && truth(sio.get());
            bool centrifuge = cio && truth(cio.get());
            Ref channel = attr_or_null(card, "centrifuge_channel");
            std::string where = "Card '" + to_text(name.get()) + "' on page " + to_text(page_name.get());
            // The sum exceeds one only when both transports are on for the same card.
            if ((int)socketio + (int)centrifuge > 1) {
                raise(PyExc_RuntimeError, where + ": enable only ONE of use_socketio_support / use_centrifuge_support");
            }
            // A missing channel attribute, or one set to None, passes. Any other value needs
            // Centrifugo enabled on that same card.
            if (channel && channel.get() != Py_None && !centrifuge) {
                raise(PyExc_RuntimeError, where + ": centrifuge_channel can be set only when use_centrifuge_support=True");
            }
        });
    });
}

Ref init(Args& a) {
    PyObject* self = a[SELF];
    // Validated before anything is stored, so a bad prefix leaves self untouched.
    check_admin_subdomain(a[ADMIN_SUBDOMAIN]);
    set_attr(self, "admin_subdomain", a[ADMIN_SUBDOMAIN]);
    set_attr(self, "name", a[NAME]);

    // The result is indexed: item 0 becomes self.pages, item 1 becomes self.aliases. Everything
    // below reads the pages after this step, not the argument.
    Ref split = call_method(self, "_perform_redirects", {a[PAGES]});
    set_attr(self, "pages", item(split.get(), integer(0).get()).get());
    set_attr(self, "aliases", item(split.get(), integer(1).get()).get());
    // The same collector runs once per HTTP method. The method keyword selects the handlers, and
    // the duplicates flag is passed through unchanged.
    for (auto [member, method] : {std::pair{"ajax_post", "POST"}, std::pair{"ajax_get", "GET"}}) {
        Ref merged = call_method(self, "_collect_ajax", {attr(self, "pages").get()},
                                 {{"method", str(method).get()}, {"allow_ajax_duplicates", a[ALLOW_AJAX_DUPLICATES]}});
        set_attr(self, member, merged.get());
    }
    // Runs only after both ajax_post and ajax_get are stored, since it reads them back from self.
    report_ajax(self);

    set_attr(self, "io_cards", call_method(self, "_collect_io_cards", {attr(self, "pages").get()}).get());
    // Must follow the assignment of io_cards, which it reads.
    report_io(self);

    set_attr(self, "aggregation_rule", a[AGGREGATION_RULE]);
    set_attr(self, "use_socketio_support", a[USE_SOCKETIO]);
    set_attr(self, "use_centrifuge_support", a[USE_CENTRIFUGE]);
    set_attr(self, "centrifuge_url", a[CENTRIFUGE_URL]);
    set_attr(self, "centrifuge_api_key", a[CENTRIFUGE_API_KEY]);
    set_attr(self, "centrifuge_hmac_secret", a[CENTRIFUGE_HMAC_SECRET]);
    // Checked after both flags are stored, so a rejected combination still leaves them set on
    // self.
    if (truth(attr(self, "use_centrifuge_support").get()) && truth(attr(self, "use_socketio_support").get())) {
        raise(PyExc_RuntimeError, "Use either Centrifuge or Socketio");
    }

    check_card_flags(self);

    // None becomes a new empty list for each instance, so instances never share one list.
    set_attr(self, "cookie_keys", a[COOKIE_KEYS] == Py_None ? new_list().get() : a[COOKIE_KEYS]);
    Ref options = new_dict();
    dict_set(options.get(), "samesite", Py_None);
    // The caller's options override the samesite default: {"samesite": "lax", "secure": True}
    // gives samesite "lax" plus secure.
    if (a[COOKIE_OPTIONS] != Py_None) check(PyDict_Update(options.get(), a[COOKIE_OPTIONS]));
    set_attr(self, "cookie_options", options.get());

    // Without a caller-supplied function, one is built from the module.
    Ref sub_fn = a[CENTRIFUGE_SUB_FN] == Py_None ? make_centrifuge_sub_fn(require_module()) : a.values[CENTRIFUGE_SUB_FN];
    set_attr(self, "centrifuge_sub_fn", sub_fn.get());

    set_attr(self, "cors_origins", a[CORS_ORIGINS] == Py_None ? new_list().get() : a[CORS_ORIGINS]);
    set_attr(self, "enable_cors", a[ENABLE_CORS]);
    set_attr(self, "assets_path", a[ASSETS_PATH]);
    Ref assets_path = attr(self, "assets_path");
    if (assets_path.get() != Py_None) {
        // The absolute form is only printed. The attribute keeps the path exactly as given,
        // relative or not.
        Ref absolute = call(attr(attr(attr(require_module(), "os").get(), "path").get(), "abspath").get(), {assets_path.get()});
        print_out({text("Assets path: ").get(), absolute.get()});
    }

    // The front-end folder sits beside the module file (read now, not at import).
    Ref os_path = attr(attr(require_module(), "os").get(), "path");
    // static_path is the "build" folder beside the module file, resolved when the constructor
    // runs.
    Ref module_dir = call(attr(os_path.get(), "dirname").get(), {attr(require_module(), "__file__").get()});
    set_attr(self, "static_path", call(attr(os_path.get(), "join").get(), {module_dir.get(), str("build").get()}).get());
    // The download runs before storage, disable_serving, serving_url and error_logger are stored
    // by this constructor.
    if (!truth(a[DISABLE_SERVING])) call_method(self, "download_static_files");

    set_attr(self, "storage", new_dict().get());
    set_attr(self, "disable_serving", a[DISABLE_SERVING]);
    set_attr(self, "serving_url", a[SERVING_URL]);
    // The notice is printed only when serving is disabled and no serving_url replaces it.
    if (truth(attr(self, "disable_serving").get()) && attr(self, "serving_url").get() == Py_None) {
        print_out({text("ATTENTION, form submission will be disabled!").get()});
    }

    Ref logger = a.values[ERROR_LOGGER];
    if (logger.get() == Py_None) {
        // The default logger is logging.getLogger with the module's __name__.
        logger = call(attr(attr(require_module(), "logging").get(), "getLogger").get(), {attr(require_module(), "__name__").get()});
    }
    set_attr(self, "error_logger", logger.get());
    set_attr(self, "log_handler_errors", a[LOG_HANDLER_ERRORS]);
    // __init__ must return None.
    return none();
}

void define_init(ClassBuilder& web, PyObject* m) {
    // Optional parameters default to None and also accept None despite their type check. Flags
    // default to the given bool.
    auto optional = [](const char* name, const char* annotation, Check check) {
        return opt(name, Py_None, annotation, check, /*optional*/ true);
    };
    auto flag = [](const char* name, PyObject* default_value) { return opt(name, default_value, "bool", Check::Bool); };
    web.method("__init__",
               Params("__init__",
                      {
                          req("self"),
                          req("pages", "Dict[str, Any]", Check::Dict),
                          opt("name", str("HolvaneWebDemo").get(), "str", Check::Str),
                          opt("aggregation_rule", str("by_underscore").get(), "AggregationRuleType"),
                          optional("assets_path", "Optional[str]", Check::Str),
                          flag("enable_cors", Py_False),
                          optional("cookie_keys", "Optional[List[str]]", Check::List),
                          optional("cookie_options", "Optional[Dict[str, Any]]", Check::Dict),
                          opt("admin_subdomain", str("/").get(), "str", Check::Str),
                          optional("cors_origins", "Optional[List[str]]", Check::List),
                          flag("use_socketio_support", Py_False),
                          flag("use_centrifuge_support", Py_False),
                          optional("centrifuge_url", "Optional[str]", Check::Str),
                          optional("centrifuge_api_key", "Optional[str]", Check::Str),
                          optional("centrifuge_hmac_secret", "Optional[str]", Check::Str),
                          optional("centrifuge_sub_fn", "Optional[Callable[[dict], str]]", Check::Any),
                          flag("disable_serving", Py_False),
                          optional("serving_url", "Optional[str]", Check::Str),
                          flag("allow_ajax_duplicates", Py_False),
                          optional("error_logger", "Optional[logging.Logger]", Check::Any),
                          flag("log_handler_errors", Py_True),
                      }),
               init);
}

// ---- handle_cookies --------------------------------------------------------

Ref handle_cookies(Args& a) { return Ref::steal(PyDict_Copy(a.varkw.get())); }

// handle_cookies returns a new dict holding the keyword arguments it was called with. It is a
// shallow copy, so the caller's mapping is not returned itself.
void define_handle_cookies(ClassBuilder& web, PyObject*) {
    web.method("handle_cookies", Params("handle_cookies", {req("self"), var_kwargs("data", "Any")}, "Dict[str, Any]"),
               handle_cookies);
}

}  // namespace

ZV_MEMBER(3, define_init);
ZV_MEMBER(4, define_handle_cookies);

}  // namespace zv
