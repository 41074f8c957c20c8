// Typed form endpoint: the framework parses the submission against a
// signature built from the page's `process`; the answer follows the redirect
// rules of the plain form endpoint.
#include <memory>

#include "endpoint_frame.hpp"
#include "typed.hpp"

namespace zv {

using namespace zc;

namespace {

struct FormEndpoint {
    PyObject* module;
    Ref page;
    frame::RedirectSettings redirects;
    frame::FailureLogPtr log;
    bool has_request;
    bool has_response;
    // The public parameter that carries the request object, whatever
    // `process` calls it.
    Ref request_name;
};

Task process_form(std::shared_ptr<const FormEndpoint> c, Args a) {
    Ref data = a.varkw;
    Ref request = item(data.get(), c->request_name.get());
    if (!c->has_request) check(PyObject_DelItem(data.get(), str("request").get()));
    if (!c->has_response) check(PyObject_DelItem(data.get(), str("response").get()));
    Ref pending = frame::guarded_call(c->log, c->page, "process", data);
    Ref redirect_url = co_await std::move(pending);
    co_return frame::redirect_response(c->module, redirect_url.get(), request.get(), c->redirects);
}

Ref make_form_typed(PyObject* module, Args& a) {
    using namespace frame;
    bool log_errors = truth(a[F_LOG_ERRORS]);
    PyObject* page = a[F_PAGE];
    Ref name = route_name("process_page_form__", a[F_PATH]);
    typed::PublicSignature pub =
        typed::build_public_signature(module, attr(page, "process").get(), page, typed::Builder::Form);
    auto c = std::make_shared<const FormEndpoint>(FormEndpoint{
        module, a.values[F_PAGE],
        RedirectSettings{a.values[F_ADMIN], truth(a[F_DISABLE_SERVING]), a.values[F_SERVING_URL]},
        FailureLog::form(a[F_PATH], page, a[F_LOGGER], log_errors), pub.has_request, pub.has_response,
        pub.request_name});
    Ref endpoint = frame::make_endpoint(module, "make_process_page_form_typed", "process_page_form",
                                        Params("process_page_form", {var_kwargs("data")}),
                                        [c](Args args) { return process_form(c, std::move(args)); }, name.get());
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
