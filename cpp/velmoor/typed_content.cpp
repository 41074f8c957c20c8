// Typed content and compiled-events endpoints: the framework parses the page
// method's own parameters from the signature the endpoint publishes.
#include <memory>

#include "endpoint_frame.hpp"
#include "json_body.hpp"
#include "typed.hpp"

namespace zv {

using namespace zc;

namespace {

// State of one content or compiled-events endpoint. `method` points at a constant string from
// PageKind and is not reported by refs(). The two flags have no defaults and are always set in
// make_page_endpoint.
struct PageEndpoint : ClosureState {
    Ref page;
    const char* method;
    Ref cookie_keys;
    Ref cookie_options;
    frame::FailureLog log;
    bool has_request;
    bool has_response;
    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref* r : {&page, &cookie_keys, &cookie_options}) each(*r);
        log.refs(each);
    }
};

// What the body holds across its await lives in `a` (its **kwargs and
// kept objects), where the coroutine shows it to the cyclic GC.
Task serve_page(Args a) {
    const PageEndpoint& c = closure_as<PageEndpoint>(a.closure.get());
    PyObject* kwargs = a.varkw.get();
    // item() raises when "response" is absent, whereas "request" is looked up leniently. The
    // response is kept even when the page method does not take it, because cookies are written to
    // it after the call.
    PyObject* response = a.keep(item(kwargs, str("response").get()));
    PyObject* request = a.keep(Ref::borrow(dict_get(kwargs, str("request").get())));
    if (!c.has_request) check(PyObject_DelItem(kwargs, str("request").get()));
    if (!c.has_response) check(PyObject_DelItem(kwargs, str("response").get()));
    // Awaits page.<method>(**kwargs) with the framework-parsed values. Failures go through the
    // kind's failure log.
    Ref pending = frame::guarded_call(c.log, a.closure.get(), c.page, c.method, a.varkw);
    Ref result = co_await std::move(pending);
    // Only parsed values that are not None go back into cookies.
    Ref keys = Ref::steal(PyObject_GetIter(c.cookie_keys.get()));
    // Values are read back from the kwargs the method received, and keys absent from kwargs are
    // skipped. Example: cookie_keys ["theme"] with theme="dark" writes a "theme" cookie;
    // theme=None writes nothing.
    while (Ref key = Ref::steal_nullable(PyIter_Next(keys.get()))) {
        Ref value = Ref::borrow(dict_get(kwargs, key.get()));
        if (value && value.get() != Py_None)
            frame::write_cookie(response, key.get(), value.get(), c.cookie_options.get());
    }
    // PyIter_Next returns null both at the end and on error; only a pending error is raised.
    if (PyErr_Occurred()) throw_pending();
    co_return body::answer(std::move(result), request, response);
}

// The names that separate the two endpoint kinds, which otherwise share one factory.
struct PageKind {
    const char* factory;
    const char* local;   // the endpoint's own name
    const char* prefix;  // route name prefix
    const char* method;  // the awaited page method
    const char* format;  // failure record
};

constexpr PageKind CONTENT{"make_send_content_typed", "send_content_typed", "send_content_typed__", "get_content",
                           frame::CONTENT_ERROR};
constexpr PageKind COMPILED_EVENTS{"make_send_compiled_events_typed", "send_compiled_events_typed",
                                   "send_compiled_events_typed__", "get_compiled_events",
                                   frame::COMPILED_EVENTS_ERROR};

// a[...] gives borrowed objects for immediate use; a.values[...] gives owned references that the
// closure state keeps.
Ref make_page_endpoint(PyObject* module, const PageKind& kind, Args& a) {
    using namespace frame;
    bool log_errors = truth(a[P_LOG_ERRORS]);
    PyObject* page = a[P_PAGE];
    Ref name = route_name(kind.prefix, a[P_PATH]);
    typed::RichSignature rich = typed::rich_signature(module, attr(page, kind.method).get());
    // None becomes a fresh empty dict per endpoint, so write_cookie always receives a mapping.
    Ref options = a[P_COOKIE_OPTIONS] == Py_None ? new_dict() : a.values[P_COOKIE_OPTIONS];
    auto c = std::make_unique<PageEndpoint>();
    c->page = a.values[P_PAGE];
    c->method = kind.method;
    c->cookie_keys = a.values[P_COOKIE_KEYS];
    c->cookie_options = options;
    c->log = FailureLog::page(kind.format, a[P_PATH], page, a[P_LOGGER], log_errors);
    c->has_request = rich.has_request;
    c->has_response = rich.has_response;
    Ref endpoint = make_endpoint(module, kind.factory, kind.local, Params(kind.local, {var_kwargs("kwargs")}),
                                 serve_page, name.get(), wrap_closure(std::move(c)));
    // wraps runs before __signature__ and __name__ are set, so the rich signature and route name
    // override what it copies.
    typed::wrap_metadata(module, endpoint.get(), attr(page, kind.method).get());
    set_attr(endpoint.get(), "__signature__", rich.public_sig.get());
    set_attr(endpoint.get(), "__name__", name.get());
    return endpoint;
}

void define_factory(ClassBuilder& web, PyObject* module, const PageKind& kind) {
    // kind is captured by reference; CONTENT and COMPILED_EVENTS are namespace-scope constants
    // that outlive the lambda.
    web.classmethod(kind.factory, frame::page_factory_params(kind.factory),
                    [module, &kind](Args& a) { return make_page_endpoint(module, kind, a); });
}

void define_content_typed(ClassBuilder& web, PyObject* module) { define_factory(web, module, CONTENT); }
void define_compiled_events_typed(ClassBuilder& web, PyObject* module) {
    define_factory(web, module, COMPILED_EVENTS);
}

}  // namespace

ZV_MEMBER(21, define_content_typed);
ZV_MEMBER(23, define_compiled_events_typed);

}  // namespace zv
