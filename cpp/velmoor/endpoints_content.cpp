// Plain page endpoints: page content and compiled events, with the
// configured cookies read from the request and written back.
#include "endpoint_frame.hpp"
#include "json_body.hpp"

namespace zv {
namespace {

using zc::Ref;

struct PageClosure : zc::ClosureState {
    Ref page;
    Ref cookie_keys;     // the application's own list, read at every request
    Ref cookie_options;  // the application's own dict, read at every request
    frame::FailureLog failure;
    void refs(const std::function<void(Ref&)>& each) override {
        for (Ref* r : {&page, &cookie_keys, &cookie_options}) each(*r);
        failure.refs(each);
    }
};

// What the body holds across its await lives in `a` (kept), where the
// coroutine shows it to the cyclic GC.
zc::Task send_content(zc::Args a) {
    const PageClosure& c = zc::closure_as<PageClosure>(a.closure.get());
    PyObject* request = a[0];
    PyObject* response = a[1];
    PyObject* data = a.keep(frame::gather_cookies(request, c.cookie_keys.get()));
    frame::overlay_query(data, request);
    zc::dict_set(data, "request", request);
    zc::dict_set(data, "response", response);
    Ref pending = frame::guarded_call(c.failure, a.closure.get(), c.page, "get_content", Ref::borrow(data));
    Ref content = co_await std::move(pending);
    frame::write_cookies(response, c.cookie_keys.get(), data, c.cookie_options.get());
    co_return body::answer(std::move(content), request, response);
}

// Compiled pages get neither the request nor the response object.
zc::Task send_compiled_events(zc::Args a) {
    const PageClosure& c = zc::closure_as<PageClosure>(a.closure.get());
    PyObject* request = a[0];
    PyObject* response = a[1];
    PyObject* data = a.keep(frame::gather_cookies(request, c.cookie_keys.get()));
    frame::overlay_query(data, request);
    Ref pending = frame::guarded_call(c.failure, a.closure.get(), c.page, "get_compiled_events", Ref::borrow(data));
    Ref content = co_await std::move(pending);
    frame::write_cookies(response, c.cookie_keys.get(), data, c.cookie_options.get());
    co_return body::answer(std::move(content), request, response);
}

using Body = zc::Task (*)(zc::Args);

void define_page_factory(zc::ClassBuilder& web, PyObject* module, const char* factory, const char* local,
                         const char* prefix, const char* log_format, Body body) {
    // `module` is held by the factory function this lambda belongs to.
    web.classmethod(factory, frame::page_factory_params(factory), [=](zc::Args& a) -> Ref {
        using namespace frame;
        auto c = std::make_unique<PageClosure>();
        c->page = a.values[P_PAGE];
        c->cookie_keys = a.values[P_COOKIE_KEYS];
        c->cookie_options = a[P_COOKIE_OPTIONS] == Py_None ? zc::new_dict() : a.values[P_COOKIE_OPTIONS];
        c->failure = FailureLog::page(log_format, a[P_PATH], a[P_PAGE], a[P_LOGGER], zc::truth(a[P_LOG_ERRORS]));
        Ref name = route_name(prefix, a[P_PATH]);
        return make_endpoint(module, factory, local, request_response_params(local), body, name.get(),
                             zc::wrap_closure(std::move(c)));
    });
}

void define_make_send_content(zc::ClassBuilder& web, PyObject* module) {
    define_page_factory(web, module, "make_send_content", "send_content", "send_content__", frame::CONTENT_ERROR,
                        send_content);
}

void define_make_send_compiled_events(zc::ClassBuilder& web, PyObject* module) {
    define_page_factory(web, module, "make_send_compiled_events", "send_compiled_events", "send_compiled_events__",
                        frame::COMPILED_EVENTS_ERROR, send_compiled_events);
}

}  // namespace

ZV_MEMBER(20, define_make_send_content);
ZV_MEMBER(22, define_make_send_compiled_events);

}  // namespace zv
