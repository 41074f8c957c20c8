// Typed form endpoint: the framework parses the submission against a
// signature built from the page's `process`; the answer follows the redirect
// rules of the plain form endpoint.
#include <memory>

#include "endpoint_frame.hpp"
#include "typed.hpp"

namespace zv {

using namespace zc;

namespace {

// module is kept for building redirect responses. refs() reports it together with the page, both
// redirect references and request_name.
struct FormEndpoint : ClosureState {
    Ref module;
    Ref page;
    frame::RedirectSettings redirects;
    frame::FailureLog log;
    bool has_request = false;
    bool has_response = false;
    // The public parameter that carries the request object, whatever
    // `process` calls it.
    Ref request_name;
    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref* r : {&module, &page, &redirects.admin_subdomain, &redirects.serving_url, &request_name}) each(*r);
        log.refs(each);
    }
};

// The request is found under request_name, the name `process` gives it. When `process` declares no
// Request, the builder inserted one named "request", so the literal deletes below remove exactly
// the inserted parameters. item() raises if the request is missing.
Task process_form(Args a) {
    const FormEndpoint& c = closure_as<FormEndpoint>(a.closure.get());
    PyObject* data = a.varkw.get();
    PyObject* request = a.keep(item(data, c.request_name.get()));
    if (!c.has_request) check(PyObject_DelItem(data, str("request").get()));
    if (!c.has_response) check(PyObject_DelItem(data, str("response").get()));
    // The awaited result of page.process is used as the redirect target.
    Ref pending = frame::guarded_call(c.log, a.closure.get(), c.page, "process", a.varkw);
    Ref redirect_url = co_await std::move(pending);
    // Redirect rules come from the settings fixed at registration; the request kept before the
    // await is passed along.
    co_return frame::redirect_response(c.module.get(), redirect_url.get(), request, c.redirects);
}

Ref make_form_typed(PyObject* module, Args& a) {
    using namespace frame;
    bool log_errors = truth(a[F_LOG_ERRORS]);
    PyObject* page = a[F_PAGE];
    Ref name = route_name("process_page_form__", a[F_PATH]);
    typed::PublicSignature pub =
        typed::build_public_signature(module, attr(page, "process").get(), page, typed::Builder::Form);
    auto c = std::make_unique<FormEndpoint>();
    c->module = Ref::borrow(module);
    c->page = a.values[F_PAGE];
    // Fields in order: admin subdomain, whether serving is disabled, serving URL.
    c->redirects = RedirectSettings{a.values[F_ADMIN], truth(a[F_DISABLE_SERVING]), a.values[F_SERVING_URL]};
    c->log = FailureLog::form(a[F_PATH], page, a[F_LOGGER], log_errors);
    c->has_request = pub.has_request;
    c->has_response = pub.has_response;
    c->request_name = pub.request_name;
    // The endpoint publishes only **data; the built signature set below makes the framework parse
    // the submission into it.
    Ref endpoint = frame::make_endpoint(module, "make_process_page_form_typed", "process_page_form",
                                        Params("process_page_form", {var_kwargs("data")}), process_form, name.get(),
                                        wrap_closure(std::move(c)));
    set_attr(endpoint.get(), "__signature__", pub.signature.get());
    return endpoint;
}

void define_form_typed(ClassBuilder& web, PyObject* module) {
    const char* factory = "make_process_page_form_typed";
    web.classmethod(factory, frame::form_factory_params(factory),
                    [module](Args& a) { return make_form_typed(module, a); });
}

}  // namespace

ZV_MEMBER(29, define_form_typed);

}  // namespace zv
