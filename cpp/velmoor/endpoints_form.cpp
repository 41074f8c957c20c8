// Plain form endpoint: the submitted form, nested by the application's
// aggregation rule, goes to the page's `process`; its answer becomes a 303
// redirect (or passes through when it is already a response).
#include "endpoint_frame.hpp"

namespace zv {
namespace {

using zc::Ref;

struct FormClosure : zc::ClosureState {
    Ref module;
    Ref cls;  // its `aggregate` and `FORM_PARSING_OPTIONS` are read per request
    Ref page;
    Ref aggregation_rule;
    frame::RedirectSettings redirect;
    frame::FailureLog failure;
    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref* r : {&module, &cls, &page, &aggregation_rule, &redirect.admin_subdomain, &redirect.serving_url})
            each(*r);
        failure.refs(each);
    }
};

zc::Task process_page_form(zc::Args a) {
    const FormClosure& c = zc::closure_as<FormClosure>(a.closure.get());
    PyObject* request = a[0];
    Ref reading = frame::read_form(c.cls.get(), request);
    Ref form_data = co_await std::move(reading);
    Ref pending = frame::call_with_form(c.failure, a.closure.get(), c.module.get(), c.cls.get(),
                                        c.aggregation_rule.get(), c.page, "process", std::move(form_data));
    Ref result = co_await std::move(pending);
    co_return frame::redirect_response(c.module.get(), result.get(), request, c.redirect);
}

void define_make_process_page_form(zc::ClassBuilder& web, PyObject* module) {
    // `module` is held by the factory function this lambda belongs to.
    const char* factory = "make_process_page_form";
    web.classmethod(factory, frame::form_factory_params(factory), [=](zc::Args& a) -> Ref {
        using namespace frame;
        auto c = std::make_unique<FormClosure>();
        c->module = Ref::borrow(module);
        c->cls = a.values[F_CLS];
        c->page = a.values[F_PAGE];
        c->aggregation_rule = a.values[F_RULE];
        c->redirect.admin_subdomain = a.values[F_ADMIN];
        c->redirect.disable_serving = zc::truth(a[F_DISABLE_SERVING]);
        c->redirect.serving_url = a.values[F_SERVING_URL];
        c->failure = FailureLog::form(a[F_PATH], a[F_PAGE], a[F_LOGGER], zc::truth(a[F_LOG_ERRORS]));
        Ref name = route_name("process_page_form__", a[F_PATH]);
        return make_endpoint(module, factory, "process_page_form", request_params("process_page_form"),
                             process_page_form, name.get(), zc::wrap_closure(std::move(c)));
    });
}

}  // namespace

ZV_MEMBER(28, define_make_process_page_form);

}  // namespace zv
