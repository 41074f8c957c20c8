// Typed AJAX endpoints. GET: the handler's rich signature is published as is.
// POST: the handler's parameters become form fields, raw aliased fields or
// values parsed by the page's cards.
#include <memory>

#include "endpoint_frame.hpp"
#include "json_body.hpp"
#include "typed.hpp"

namespace zv {

using namespace zc;

namespace {

// Per-endpoint state shared by every call of one typed AJAX endpoint. has_request and has_response
// say whether the handler itself declares those parameters. refs() reports the handler and every
// reference held by the failure log, so the collector sees all of them.
struct AjaxEndpoint : ClosureState {
    Ref handler;
    frame::FailureLog log;
    bool has_request = false;
    bool has_response = false;
    void refs(const std::function<void(Ref&)>& each) override {
        each(handler);
        log.refs(each);
    }
};

// Request and response are kept in `a` so they outlive the await. The framework passes them in
// kwargs, and they are removed there when the handler does not declare them. PyObject_DelItem
// raises when a key is missing, so both names must arrive in kwargs.
Task call_handler(Args a) {
    const AjaxEndpoint& c = closure_as<AjaxEndpoint>(a.closure.get());
    PyObject* kwargs = a.varkw.get();
    PyObject* request = a.keep(Ref::borrow(dict_get(kwargs, str("request").get())));
    PyObject* response = a.keep(Ref::borrow(dict_get(kwargs, str("response").get())));
    if (!c.has_request) check(PyObject_DelItem(kwargs, str("request").get()));
    if (!c.has_response) check(PyObject_DelItem(kwargs, str("response").get()));
    // No method name is passed, unlike the page endpoints, which name the page method to await.
    // The handler receives whatever is left in kwargs.
    Ref pending = frame::guarded_call(c.log, a.closure.get(), c.handler, nullptr, a.varkw);
    Ref content = co_await std::move(pending);
    // The reply is built from the awaited content together with the request and response kept
    // before the await.
    co_return body::answer(std::move(content), request, response);
}

// The endpoint publishes only **varkw_name ("kwargs" for GET, "data" for POST). Callers set
// __signature__ afterwards, and that is what the framework parses.
Ref ajax_endpoint(PyObject* module, const char* factory, const char* local, const char* varkw_name,
                   std::unique_ptr<AjaxEndpoint> c, PyObject* name) {
    return frame::make_endpoint(module, factory, local, Params(local, {var_kwargs(varkw_name)}), call_handler, name,
                                wrap_closure(std::move(c)));
}

// Takes its own reference to the handler. Ownership of the state passes to wrap_closure in
// ajax_endpoint.
std::unique_ptr<AjaxEndpoint> ajax_closure(PyObject* handler, frame::FailureLog log, bool has_request,
                                           bool has_response) {
    auto c = std::make_unique<AjaxEndpoint>();
    c->handler = Ref::borrow(handler);
    c->log = std::move(log);
    c->has_request = has_request;
    c->has_response = has_response;
    return c;
}

// functools.wraps runs first because it copies the handler's metadata. __name__ and __signature__
// are set after it, so the route name and the rich signature override the copied values.
Ref make_get_typed(PyObject* module, Args& a) {
    using namespace frame;
    bool log_errors = truth(a[A_LOG_ERRORS]);
    PyObject* handler = a[A_HANDLER];
    Ref name = route_name("send_ajax_get_content_typed__", a[A_PATH]);
    typed::RichSignature rich = typed::rich_signature(module, handler);
    auto c = ajax_closure(handler, FailureLog::ajax(AJAX_GET_ERROR, a[A_PATH], a[A_PAGE], handler, a[A_LOGGER], log_errors),
                          rich.has_request, rich.has_response);
    Ref endpoint = ajax_endpoint(module, "make_send_ajax_get_content_typed", "send_ajax_get_content_typed", "kwargs",
                                 std::move(c), name.get());
    typed::wrap_metadata(module, endpoint.get(), handler);
    set_attr(endpoint.get(), "__name__", name.get());
    set_attr(endpoint.get(), "__signature__", rich.public_sig.get());
    return endpoint;
}

// The AjaxPost builder turns plain parameters into form fields and inserts request/response when
// they are missing. Its has_request/has_response flags therefore decide which keys call_handler
// deletes.
Ref make_post_typed(PyObject* module, Args& a) {
    using namespace frame;
    bool log_errors = truth(a[A_LOG_ERRORS]);
    PyObject* handler = a[A_HANDLER];
    Ref name = route_name("send_ajax_post_content_typed__", a[A_PATH]);
    typed::PublicSignature pub =
        typed::build_public_signature(module, handler, a[A_PAGE], typed::Builder::AjaxPost);
    auto c = ajax_closure(handler, FailureLog::ajax(AJAX_POST_ERROR, a[A_PATH], a[A_PAGE], handler, a[A_LOGGER], log_errors),
                          pub.has_request, pub.has_response);
    Ref endpoint = ajax_endpoint(module, "make_send_ajax_post_content_typed", "send_ajax_post_content_typed",
                                 "data", std::move(c), name.get());
    set_attr(endpoint.get(), "__signature__", pub.signature.get());
    return endpoint;
}

void define_post_typed(ClassBuilder& web, PyObject* module) {
    const char* factory = "make_send_ajax_post_content_typed";
    web.classmethod(factory, frame::ajax_factory_params(factory, "ajax_post_path"),
                    [module](Args& a) { return make_post_typed(module, a); });
}

void define_get_typed(ClassBuilder& web, PyObject* module) {
    const char* factory = "make_send_ajax_get_content_typed";
    web.classmethod(factory, frame::ajax_factory_params(factory, "ajax_get_path"),
                    [module](Args& a) { return make_get_typed(module, a); });
}

}  // namespace

// Both factories are registered as classmethods; they differ only in the path parameter name they
// are given.
ZV_MEMBER(25, define_post_typed);
ZV_MEMBER(27, define_get_typed);

}  // namespace zv
