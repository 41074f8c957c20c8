// Plain AJAX endpoints: a page's AJAX method called with the query
// parameters (GET) or the submitted form (POST), nested by the application's
// aggregation rule.
#include "endpoint_frame.hpp"
#include "json_body.hpp"

namespace zv {
namespace {

using zc::Ref;

// Per-endpoint state, created once by the factory call and read by every request; refs visits the
// four Refs and then the failure log's own so the closure's references can be traversed.
struct AjaxClosure : zc::ClosureState {
    Ref module;
    Ref cls;  // its `aggregate` and `FORM_PARSING_OPTIONS` are read per request
    Ref handler;
    Ref aggregation_rule;
    frame::FailureLog failure;
    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref* r : {&module, &cls, &handler, &aggregation_rule}) each(*r);
        failure.refs(each);
    }
};

// GET body: the query parameters become a dict, are nested through cls by the aggregation rule,
// and go to the handler inside guarded_call, which reports failures through c.failure.
zc::Task send_ajax_get_content(zc::Args a) {
    const AjaxClosure& c = zc::closure_as<AjaxClosure>(a.closure.get());
    Ref data = frame::query_dict(a[0]);
    data = frame::aggregate(c.cls.get(), data.get(), c.aggregation_rule.get());
    Ref pending = frame::guarded_call(c.failure, a.closure.get(), c.handler, nullptr, std::move(data));
    // The handler's result is awaited before body::answer, which needs both the content and the
    // request and response in a[0] and a[1].
    Ref content = co_await std::move(pending);
    co_return body::answer(std::move(content), a[0], a[1]);
}

// POST body: the form must be fully read and awaited first; call_with_form then applies the
// aggregation rule and calls the handler.
zc::Task send_ajax_post_content(zc::Args a) {
    const AjaxClosure& c = zc::closure_as<AjaxClosure>(a.closure.get());
    Ref reading = frame::read_form(c.cls.get(), a[0]);
    Ref form_data = co_await std::move(reading);
    Ref pending = frame::call_with_form(c.failure, a.closure.get(), c.module.get(), c.cls.get(),
                                        c.aggregation_rule.get(), c.handler, nullptr, std::move(form_data));
    Ref content = co_await std::move(pending);
    co_return body::answer(std::move(content), a[0], a[1]);
}

using Body = zc::Task (*)(zc::Args);

// Registers `factory` as a classmethod whose every call builds a fresh AjaxClosure from its
// arguments, so each endpoint keeps its own handler, rule and logging settings.
void define_ajax_factory(zc::ClassBuilder& web, PyObject* module, const char* factory, const char* path_name,
                         const char* local, const char* prefix, const char* log_format, Body body) {
    // `module` is held by the factory function this lambda belongs to.
    web.classmethod(factory, frame::ajax_factory_params(factory, path_name), [=](zc::Args& a) -> Ref {
        using namespace frame;
        auto c = std::make_unique<AjaxClosure>();
        // Borrowing takes a reference of the closure's own, so the closure keeps the module alive
        // for as long as the endpoint exists.
        c->module = Ref::borrow(module);
        c->cls = a.values[A_CLS];
        c->handler = a.values[A_HANDLER];
        c->aggregation_rule = a.values[A_RULE];
        c->failure = FailureLog::ajax(log_format, a[A_PATH], a[A_PAGE], a[A_HANDLER], a[A_LOGGER],
                                      zc::truth(a[A_LOG_ERRORS]));
        // The route name joins `prefix` with the path, so GET and POST endpoints for one path get
        // distinct names.
        Ref name = route_name(prefix, a[A_PATH]);
        return make_endpoint(module, factory, local, request_response_params(local), body, name.get(),
                             zc::wrap_closure(std::move(c)));
    });
}

void define_make_send_ajax_post_content(zc::ClassBuilder& web, PyObject* module) {
    define_ajax_factory(web, module, "make_send_ajax_post_content", "ajax_post_path", "send_ajax_post_content",
                        "send_ajax_post_content__", frame::AJAX_POST_ERROR, send_ajax_post_content);
}

void define_make_send_ajax_get_content(zc::ClassBuilder& web, PyObject* module) {
    define_ajax_factory(web, module, "make_send_ajax_get_content", "ajax_get_path", "send_ajax_get_content",
                        "send_ajax_get_content__", frame::AJAX_GET_ERROR, send_ajax_get_content);
}

}  // namespace

ZV_MEMBER(24, define_make_send_ajax_post_content);
ZV_MEMBER(26, define_make_send_ajax_get_content);

}  // namespace zv
