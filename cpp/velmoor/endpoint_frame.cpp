// Machinery shared by the page endpoints of `Web`, plain and typed.
#include "endpoint_frame.hpp"

#include <optional>

namespace zv::frame {

using zc::Ref;

// ---- factory parameters ------------------------------------------------------

static const char* LOGGER_TYPE = "Optional[logging.Logger]";

// The entry order must match PageArg in the header, which the factories use as indexes.
// cookie_options also accepts None.
zc::Params page_factory_params(const char* factory_name) {
    using namespace zc;
    return Params(std::string("Web.") + factory_name,
                  {req("cls"), req("page_path", "str", Check::Str), req("page", "AsyncPage"),
                   req("cookie_keys", "List[str]", Check::List),
                   opt("aggregation_rule", Py_None, "AggregationRuleType"),
                   opt("cookie_options", Py_None, "Optional[Dict[str, Any]]", Check::Dict, true),
                   opt("error_logger", Py_None, LOGGER_TYPE), opt("log_handler_errors", Py_True, "bool", Check::Bool)});
}

// The entry order must match AjaxArg. The caller names the path parameter.
zc::Params ajax_factory_params(const char* factory_name, const char* path_name) {
    using namespace zc;
    return Params(std::string("Web.") + factory_name,
                  {req("cls"), req(path_name, "str", Check::Str), req("page", "AsyncPage"),
                   req("handler", "Callable[..., Awaitable[Any]]"),
                   opt("aggregation_rule", Py_None, "AggregationRuleType"), opt("error_logger", Py_None, LOGGER_TYPE),
                   opt("log_handler_errors", Py_True, "bool", Check::Bool)});
}

zc::Params form_factory_params(const char* factory_name) {
    using namespace zc;
    // The "/" default is created once and leaked, so it lives as long as the process.
    static PyObject* root = leak(str("/"));
    // The entry order must match FormArg. disable_serving defaults to True here, unlike
    // Web.__init__.
    return Params(std::string("Web.") + factory_name,
                  {req("cls"), req("page_path", "str", Check::Str), req("page", "AsyncPage"),
                   opt("aggregation_rule", Py_None, "AggregationRuleType"),
                   opt("admin_subdomain", root, "str", Check::Str), opt("disable_serving", Py_True, "bool", Check::Bool),
                   opt("serving_url", Py_None, "Optional[str]", Check::Str, true),
                   opt("error_logger", Py_None, LOGGER_TYPE), opt("log_handler_errors", Py_True, "bool", Check::Bool)});
}

// ---- the endpoint function ---------------------------------------------------

Ref route_name(const char* prefix, PyObject* path) {
    // Every "/" becomes "_": prefix "x_" with path "/a/b" gives "x__a_b".
    Ref flat = zc::call_method(path, "replace", {zc::str("/").get(), zc::str("_").get()});
    return Ref::steal(PyUnicode_Concat(zc::str(prefix).get(), flat.get()));
}

Ref make_endpoint(PyObject* module, const char* factory, const char* local, zc::Params params, zc::AsyncBody body,
                  PyObject* name, Ref closure) {
    zc::FunctionInfo fi;
    fi.name = local;
    // For factory "f" and local "g", the qualname is "Web.f.<locals>.g".
    fi.qualname = std::string("Web.") + factory + ".<locals>." + local;
    fi.module = module;
    fi.closure = closure.get();
    Ref fn = zc::make_async_function(fi, std::move(params), std::move(body));
    // __name__ is overwritten after creation, so it can differ from the local name kept in the
    // qualname.
    zc::set_attr(fn.get(), "__name__", name);
    return fn;
}

zc::Params request_response_params(const char* local) {
    return zc::Params(local, {zc::req("request", "Request"), zc::req("response", "Response")});
}

zc::Params request_params(const char* local) { return zc::Params(local, {zc::req("request", "Request")}); }

// ---- the guarded call ----------------------------------------------------------

FailureLog FailureLog::page(const char* format, PyObject* path, PyObject* page, PyObject* logger, bool enabled) {
    // Each object gets a new reference, so the log stays valid as long as its closure state. With
    // third_ left as None, two values are logged.
    FailureLog f;
    f.format_ = format;
    f.path_ = Ref::borrow(path);
    f.page_ = Ref::borrow(page);
    f.logger_ = Ref::borrow(logger);
    f.enabled_ = enabled;
    return f;
}

FailureLog FailureLog::ajax(const char* format, PyObject* path, PyObject* page, PyObject* handler, PyObject* logger,
                            bool enabled) {
    // Builds on the page kind and adds the handler as the third logged value.
    FailureLog f = FailureLog::page(format, path, page, logger, enabled);
    f.handler_ = Ref::borrow(handler);
    f.third_ = Third::Handler;
    return f;
}

FailureLog FailureLog::form(PyObject* path, PyObject* page, PyObject* logger, bool enabled) {
    // Uses the fixed form format. The third value is looked up from the page at report time, not
    // stored.
    FailureLog f = FailureLog::page(FORM_ERROR, path, page, logger, enabled);
    f.third_ = Third::Process;
    return f;
}

void FailureLog::refs(const std::function<void(Ref&)>& each) {
    // handler_ is empty for the page and form kinds but is still passed, so the closure state
    // visits or clears all four the same way.
    for (Ref* r : {&path_, &page_, &handler_, &logger_}) each(*r);
}

// getattr(o, "__name__", fallback)
static Ref name_or(PyObject* o, Ref fallback) {
    Ref name = zc::attr_or_null(o, "__name__");
    return name ? name : fallback;
}

void FailureLog::report(const zc::PyError& e) const {
    // Errors that are not Exception subclasses, such as KeyboardInterrupt, are never logged.
    if (!e.matches(PyExc_Exception)) return;
    // Disabled logging, a missing or None logger, or no page all make this a silent no-op; the
    // caller still re-raises.
    if (!enabled_ || !logger_ || logger_.get() == Py_None || !page_) return;
    // Arguments are taken while the page's error is the one being handled,
    // so an error raised here is chained to it.
    zc::HandledException handling(e.value());
    Ref page_name = zc::attr(zc::attr(page_.get(), "__class__").get(), "__name__");
    Ref fmt = zc::str(format_);
    if (third_ == Third::None) {
        // logging's exception() formats the %s fields lazily from the arguments and attaches the
        // traceback of the error being handled.
        zc::call_method(logger_.get(), "exception", {fmt.get(), path_.get(), page_name.get()});
        return;
    }
    Ref third;
    if (third_ == Third::Handler) {
        // repr() only when there is no __name__: a failing repr must not
        // stand in for the page's error when it is not even needed.
        third = zc::attr_or_null(handler_.get(), "__name__");
        // repr is taken only as a fallback; if it fails, that failure propagates from here.
        if (!third) third = Ref::steal(PyObject_Repr(handler_.get()));
    } else {
        // A page without `process` failed the lookup itself: still name it.
        Ref process = zc::attr_or_null(page_.get(), "process");
        // An absent process, or one without __name__, is both logged as "process".
        third = process ? name_or(process.get(), zc::str("process")) : zc::str("process");
    }
    zc::call_method(logger_.get(), "exception", {fmt.get(), path_.get(), page_name.get(), third.get()});
}

// fn(**kwargs), with `**` of a non-mapping refused as the interpreter does.
static Ref call_with_keywords(PyObject* fn, PyObject* kwargs) {
    // Mirrors the interpreter's refusal: kwargs None with a function whose qualname is "f" raises
    // TypeError "f() argument after ** must be a mapping, not NoneType".
    if (!PyDict_Check(kwargs)) {
        Ref name = zc::attr_or_null(fn, "__qualname__");
        std::string shown = name && PyUnicode_Check(name.get()) ? zc::utf8(name.get()) : zc::type_name(fn);
        PyErr_Format(PyExc_TypeError, "%s() argument after ** must be a mapping, not %.200s", shown.c_str(),
                     zc::type_name(kwargs));
        zc::throw_pending();
    }
    // One shared empty tuple serves as the positional arguments of every call.
    static PyObject* no_args = zc::leak(zc::tuple({}));
    return Ref::steal(PyObject_Call(fn, no_args, kwargs));
}

// `a` holds (owner of the log, target, kwargs): the coroutine shows them to the GC.
static zc::Task guarded_body(const FailureLog* log, const char* method, zc::Args a) {
    // The error is moved out of the catch block so that report, which runs Python code, runs after
    // the handler has ended.
    std::optional<zc::PyError> failed;
    try {
        Ref pending;
        {
            // The looked-up callable is released in this inner block, so no bound method stays
            // alive while suspended.
            Ref fn = method ? zc::attr(a[1], method) : a.values[1];  // not kept across the await
            pending = call_with_keywords(fn.get(), a[2]);
        }
        // Errors from the lookup, the call and the await all reach the same catch.
        Ref result = co_await std::move(pending);
        co_return result;
    } catch (zc::PyError& e) {
        failed.emplace(std::move(e));
    }
    // Reported outside the handler: the log runs Python code.
    log->report(*failed);
    // The original error is rethrown after logging, unchanged.
    throw std::move(*failed);
}

Ref guarded_call(const FailureLog& log, PyObject* owner, Ref target, const char* method, Ref kwargs) {
    static PyObject* name = zc::leak(zc::str("guarded_call"));
    zc::Args a;
    a.values.reserve(3);
    // Slot 0 keeps the owner alive, and through it the log whose address the body holds.
    a.values.push_back(Ref::borrow(owner));
    a.values.push_back(std::move(target));
    a.values.push_back(std::move(kwargs));
    zc::Task task = guarded_body(&log, method, std::move(a));
    // The same string serves as the coroutine's name and qualname.
    return zc::make_coroutine(std::move(task), nullptr, name, name);
}

// ---- cookies -------------------------------------------------------------------

Ref gather_cookies(PyObject* request, PyObject* cookie_keys) {
    Ref data = zc::new_dict();
    Ref cookies = zc::attr(request, "cookies");
    Ref items = zc::call_method(cookies.get(), "items");
    Ref it = Ref::steal(PyObject_GetIter(items.get()));
    while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref name = Ref::steal(PySequence_GetItem(pair.get(), 0));
        // Cookies whose names are not in cookie_keys are skipped. Membership is tested against the
        // list on each request.
        if (!zc::contains(cookie_keys, name.get())) continue;
        Ref value = Ref::steal(PySequence_GetItem(pair.get(), 1));
        zc::dict_set(data.get(), name.get(), value.get());
    }
    // Distinguishes an iteration error from the normal end of the items.
    if (PyErr_Occurred()) zc::throw_pending();
    return data;
}

void overlay_query(PyObject* data, PyObject* request) {
    Ref query = zc::attr(request, "query_params");
    // Query values overwrite cookies of the same name: cookie theme=dark with ?theme=light leaves
    // theme "light".
    zc::check(PyDict_Update(data, query.get()));
}

Ref query_dict(PyObject* request) {
    Ref data = zc::new_dict();
    overlay_query(data.get(), request);
    return data;
}

void write_cookie(PyObject* response, PyObject* key, PyObject* value, PyObject* options) {
    Ref kwargs = zc::new_dict();
    zc::dict_set(kwargs.get(), "key", key);
    zc::dict_set(kwargs.get(), "value", value);
    PyObject *k, *v;
    Py_ssize_t pos = 0;
    // The options are added after key and value, so an option named "key" or "value" raises the
    // same duplicate-keyword TypeError as a Python call would.
    while (PyDict_Next(options, &pos, &k, &v)) {
        // A key's __eq__ / __hash__ may change the options: hold the pair.
        Ref key_held = Ref::borrow(k), value_held = Ref::borrow(v);
        int present = PyDict_Contains(kwargs.get(), k);
        // -1 means the membership test itself raised, for example on an unhashable key.
        if (present < 0) zc::throw_pending();
        if (present) {
            PyErr_Format(PyExc_TypeError, "set_cookie() got multiple values for keyword argument '%S'", k);
            zc::throw_pending();
        }
        zc::dict_set(kwargs.get(), key_held.get(), value_held.get());
    }
    Ref set_cookie = zc::attr(response, "set_cookie");
    call_with_keywords(set_cookie.get(), kwargs.get());
}

void write_cookies(PyObject* response, PyObject* cookie_keys, PyObject* data, PyObject* options) {
    // Iterate a snapshot: the list is the application's own and may be
    // changed between requests, not during one.
    Ref keys = zc::to_list(cookie_keys);
    Py_ssize_t n = PyList_GET_SIZE(keys.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* key = PyList_GET_ITEM(keys.get(), i);
        // Keys absent from data write no cookie.
        PyObject* value = zc::dict_get(data, key);
        // A new reference holds the value for the duration of set_cookie, so it outlives any
        // change to data made during the call.
        if (value) write_cookie(response, key, Ref::borrow(value).get(), options);
    }
}

// ---- forms -----------------------------------------------------------------------

// A client that left before its whole body arrived: the framework's own
// parameter parsing answers such a request with this 400, and so do we.
static bool client_left(const zc::PyError& e) {
    // ClientDisconnect is imported on each check. Only that exception type triggers the 400
    // answer.
    Ref gone = zc::import_attr("starlette.requests", "ClientDisconnect");
    return e.matches(gone.get());
}

static zc::PyError body_not_read(const zc::PyError& cause) {
    Ref http_exception = zc::import_attr("fastapi", "HTTPException");
    Ref error = zc::call(http_exception.get(), {},
                         {{"status_code", zc::integer(400).get()},
                          {"detail", zc::str("There was an error parsing the body").get()}});
    // Both setters steal a reference, hence the extra reference released into each. The cause and
    // the context both point at the disconnect.
    PyException_SetCause(error.get(), Ref::borrow(cause.value()).release());
    PyException_SetContext(error.get(), Ref::borrow(cause.value()).release());
    return zc::PyError(std::move(error));
}

// `a` holds (request.form, its keyword arguments).
static zc::Task read_form_body(zc::Args a) {
    std::optional<zc::PyError> left;
    try {
        Ref pending = call_with_keywords(a[0], a[1]);
        Ref form = co_await std::move(pending);
        co_return form;
    } catch (zc::PyError& e) {
        left.emplace(std::move(e));
    }
    // Looked at outside the handler: the check imports, which runs Python code.
    if (!client_left(*left)) throw std::move(*left);
    throw body_not_read(*left);
}

Ref read_form(PyObject* cls, PyObject* request) {
    static PyObject* name = zc::leak(zc::str("read_form"));
    Ref options = zc::attr(cls, "FORM_PARSING_OPTIONS");
    Ref kwargs;
    // A real dict is passed as it is. A mapping with keys() is copied into a new dict, and
    // anything else raises TypeError before the form is touched.
    if (PyDict_Check(options.get())) {
        kwargs = options;
    } else if (PyMapping_Check(options.get()) && zc::has_attr(options.get(), "keys")) {
        kwargs = zc::new_dict();
        zc::check(PyDict_Update(kwargs.get(), options.get()));
    } else {
        PyErr_Format(PyExc_TypeError, "Request.form() argument after ** must be a mapping, not %.200s",
                     zc::type_name(options.get()));
        zc::throw_pending();
    }
    zc::Args a;
    a.values.reserve(2);
    // The bound request.form is fetched now and called inside the coroutine.
    a.values.push_back(zc::attr(request, "form"));
    a.values.push_back(std::move(kwargs));
    zc::Task task = read_form_body(std::move(a));
    return zc::make_coroutine(std::move(task), nullptr, name, name);
}

Ref flatten_form(PyObject* module, PyObject* form_data) {
    Ref data = zc::new_dict();
    Ref form2dict = zc::attr(module, "form2dict");
    Ref flat = zc::call(form2dict.get(), {form_data});
    // Copying into a new dict turns whatever mapping form2dict returns into a plain dict.
    zc::check(PyDict_Update(data.get(), flat.get()));
    return data;
}

Ref aggregate(PyObject* cls, PyObject* data, PyObject* rule) {
    Ref fn = zc::attr(cls, "aggregate");
    Ref result = zc::call(fn.get(), {data}, {{"aggregation_rule", rule}});
    // None passes through here, and any other non-dict raises at once.
    if (result.get() != Py_None && !PyDict_Check(result.get())) zc::raise_expected("dict", result.get());
    return result;
}

// `a` holds (owner of the log, module, cls, rule, target, form data), and
// while the form is closed, the page's result or error: the coroutine shows
// them all to the GC.
static zc::Task form_call_body(const FailureLog* log, const char* method, zc::Args a) {
    // Indexes into a, in the order call_with_form pushes the values.
    enum { OWNER, MODULE, CLS, RULE, TARGET, FORM };
    PyObject* result = nullptr;
    PyObject* failure = nullptr;
    try {
        Ref pending;
        {
            // Nothing of this block lives across the await.
            Ref data = flatten_form(a[MODULE], a[FORM]);
            data = aggregate(a[CLS], data.get(), a[RULE]);
            // Only the page call is guarded and logged. Errors from flatten_form or aggregate are
            // caught below and re-raised after closing, without a log entry.
            pending = guarded_call(*log, a[OWNER], a.values[TARGET], method, std::move(data));
        }
        // keep gives ownership to a, so the raw pointer stays valid across the close await.
        result = a.keep(co_await std::move(pending));
    } catch (zc::PyError& e) {
        // Kept until the uploads are closed: no await inside a handler.
        failure = a.keep(Ref::borrow(e.value()));
    }
    try {
        Ref closing;
        {
            Ref close = zc::attr_or_null(a[FORM], "close");
            // A form without close skips closing. The call result is awaited as a coroutine.
            if (close) closing = zc::call(close.get(), {});
        }
        if (closing) co_await std::move(closing);
    } catch (zc::PyError&) {
        // A close error propagates only when the page succeeded. Otherwise the page's failure is
        // kept.
        if (!failure) throw;
    }
    // The page's failure is re-raised after the uploads are closed.
    if (failure) throw zc::PyError(Ref::borrow(failure));
    co_return Ref::borrow(result);
}

Ref call_with_form(const FailureLog& log, PyObject* owner, PyObject* module, PyObject* cls, PyObject* rule,
                   Ref target, const char* method, Ref form_data) {
    static PyObject* name = zc::leak(zc::str("call_with_form"));
    zc::Args a;
    a.values.reserve(6);
    // The pushed order must match the indexes used in form_call_body.
    for (PyObject* o : {owner, module, cls, rule}) a.values.push_back(Ref::borrow(o));
    a.values.push_back(std::move(target));
    a.values.push_back(std::move(form_data));
    zc::Task task = form_call_body(&log, method, std::move(a));
    return zc::make_coroutine(std::move(task), nullptr, name, name);
}

// ---- redirects -----------------------------------------------------------------

Ref referer_base(PyObject* request) {
    Ref headers = zc::attr(request, "headers");
    Ref value = zc::call_method(headers.get(), "get", {zc::str("Referer").get()});
    // A missing header or a non-text value gives "", so the target stays relative.
    if (value.get() == Py_None || !PyUnicode_Check(value.get())) return zc::str("");
    // Only the origin of the sending page: its path and query are no base.
    static PyObject* urlsplit = zc::leak(zc::import_attr("urllib.parse", "urlsplit"));
    Ref parts;
    try {
        parts = zc::call(urlsplit, {value.get()});
        zc::attr(parts.get(), "port");  // refuses a malformed port
    } catch (zc::PyError& e) {
        if (!e.matches(PyExc_ValueError)) throw;
        return zc::str("");
    }
    Ref scheme = zc::attr(parts.get(), "scheme");
    Ref netloc = zc::attr(parts.get(), "netloc");
    // Credentials never go into the redirect target.
    Ref host = zc::item(zc::call_method(netloc.get(), "rpartition", {zc::str("@").get()}).get(),
                        Ref::steal(PyLong_FromLong(2)).get());
    // A relative Referer such as "/page" has no scheme or host and gives "".
    if (PyUnicode_GET_LENGTH(scheme.get()) == 0 || PyUnicode_GET_LENGTH(host.get()) == 0) return zc::str("");
    Ref base = Ref::steal(PyUnicode_Concat(scheme.get(), zc::str("://").get()));
    return Ref::steal(PyUnicode_Concat(base.get(), host.get()));
}

Ref redirect_response(PyObject* module, PyObject* result, PyObject* request, const RedirectSettings& s) {
    Ref response_type = zc::attr(module, "Response");
    // A Response instance returned by the page is sent as it is.
    if (zc::is_instance(result, response_type.get())) return Ref::borrow(result);
    Ref target = Ref::borrow(result);
    // Text not beginning with "/" is redirected to unchanged.
    Ref rooted = zc::call_method(result, "startswith", {zc::str("/").get()});
    if (zc::truth(rooted.get())) {
        Ref rest = Ref::steal(PySequence_GetSlice(result, 1, PY_SSIZE_T_MAX));
        // With prefix "/admin/", "/done" becomes "/admin/done"; the leading "/" is dropped so it
        // is not doubled.
        target = Ref::steal(PyNumber_Add(s.admin_subdomain.get(), rest.get()));
        if (s.disable_serving) {
            Ref base = s.serving_url.get() != Py_None ? s.serving_url : referer_base(request);
            target = Ref::steal(PyNumber_Add(base.get(), target.get()));
        }
    }
    // The 303 status makes the browser fetch the target with GET after the form POST.
    Ref status = zc::attr(zc::attr(module, "status").get(), "HTTP_303_SEE_OTHER");
    Ref redirect = zc::attr(module, "RedirectResponse");
    return zc::call(redirect.get(), {target.get()}, {{"status_code", status.get()}});
}

}  // namespace zv::frame
