// What every page endpoint of `Web` shares: the factories' parameter lists,
// the endpoint's name and metadata, the one guarded await with its failure
// log, cookie gathering and write-back, form reading within the class's
// limits, nesting by `cls.aggregate`, and the redirect rules of form
// submissions.
//
// What an endpoint keeps (page, cookie settings, failure log) is a
// zc::ClosureState given to make_endpoint; the body finds it in `a.closure`,
// which also keeps it, and everything it holds, visible to the cyclic GC.
// Typical endpoint body (a zc::Task):
//
//   const PageClosure& c = zc::closure_as<PageClosure>(a.closure.get());
//   PyObject* data = a.keep(frame::gather_cookies(request, c.cookie_keys.get()));
//   frame::overlay_query(data, request);
//   zc::Ref pending = frame::guarded_call(c.failure, a.closure.get(), c.page, "get_content", zc::Ref::borrow(data));
//   zc::Ref content = co_await std::move(pending);
//   frame::write_cookies(response, c.cookie_keys.get(), data, c.cookie_options.get());
//   co_return content;
#pragma once
#include <memory>
#include <string>

#include "velmoor.hpp"

namespace zv::frame {

// Failure log formats, one per endpoint family (plain and typed alike).
inline constexpr const char* CONTENT_ERROR = "GET content error: path=%s page=%s";
inline constexpr const char* COMPILED_EVENTS_ERROR = "GET compiled events error: path=%s page=%s";
inline constexpr const char* AJAX_GET_ERROR = "Ajax GET handler error: path=%s page=%s handler=%s";
inline constexpr const char* AJAX_POST_ERROR = "Ajax POST handler error: path=%s page=%s handler=%s";
inline constexpr const char* FORM_ERROR = "Form process error: path=%s page=%s handler=%s";

// ---- factory parameters ----------------------------------------------------
// Parameter lists of the factories, `cls` first (they are class methods).
// Values bound from them, by index:

// (cls, page_path, page, cookie_keys, aggregation_rule, cookie_options,
//  error_logger, log_handler_errors)
enum PageArg { P_CLS, P_PATH, P_PAGE, P_COOKIE_KEYS, P_RULE, P_COOKIE_OPTIONS, P_LOGGER, P_LOG_ERRORS };
zc::Params page_factory_params(const char* factory_name);

// (cls, <path_name>, page, handler, aggregation_rule, error_logger,
//  log_handler_errors); path_name is "ajax_get_path" or "ajax_post_path".
enum AjaxArg { A_CLS, A_PATH, A_PAGE, A_HANDLER, A_RULE, A_LOGGER, A_LOG_ERRORS };
zc::Params ajax_factory_params(const char* factory_name, const char* path_name);

// (cls, page_path, page, aggregation_rule, admin_subdomain, disable_serving,
//  serving_url, error_logger, log_handler_errors)
enum FormArg { F_CLS, F_PATH, F_PAGE, F_RULE, F_ADMIN, F_DISABLE_SERVING, F_SERVING_URL, F_LOGGER, F_LOG_ERRORS };
zc::Params form_factory_params(const char* factory_name);

// ---- the endpoint function ---------------------------------------------------

// prefix + path with every "/" replaced by "_" ("send_content__demo_table").
zc::Ref route_name(const char* prefix, PyObject* path);

// The endpoint coroutine function: named `local` in code and qualname
// ("Web.<factory>.<locals>.<local>"), no docstring, globals of the module
// (so the text annotations "Request"/"Response" resolve), then its
// __name__ set to `name`. `closure` (a wrapped zc::ClosureState) is what
// the body reads from `Args::closure`.
zc::Ref make_endpoint(PyObject* module, const char* factory, const char* local, zc::Params params,
                      zc::AsyncBody body, PyObject* name, zc::Ref closure);

// Endpoint signatures: (request: Request, response: Response) and
// (request: Request).
zc::Params request_response_params(const char* local);
zc::Params request_params(const char* local);

// ---- the guarded call ----------------------------------------------------------

// Who failed, for the failure record. Built once by the factory and kept in
// the endpoint's closure state.
class FailureLog {
public:
    // Content and compiled events: (path, page class name).
    static FailureLog page(const char* format, PyObject* path, PyObject* page, PyObject* logger, bool enabled);
    // AJAX: (path, page class name, handler.__name__, or repr(handler) for
    // a handler without one).
    static FailureLog ajax(const char* format, PyObject* path, PyObject* page, PyObject* handler,
                           PyObject* logger, bool enabled);
    // Forms: (path, page class name, page.process.__name__ or "process").
    static FailureLog form(PyObject* path, PyObject* page, PyObject* logger, bool enabled);

    // Logs `e` with its traceback when it is an Exception, logging is on and
    // a logger is set. A failure of the logging itself propagates.
    void report(const zc::PyError& e) const;
    // The references it holds, for the closure state that keeps it.
    void refs(const std::function<void(zc::Ref&)>& each);

private:
    enum class Third { None, Handler, Process };
    const char* format_ = nullptr;
    zc::Ref path_, page_, handler_, logger_;
    bool enabled_ = false;
    Third third_ = Third::None;
};

// A coroutine object running `target.<method>(**kwargs)` (or `target(**kwargs)`
// when `method` is null) and awaiting its result. The lookup, the call and
// the await are guarded: an error is reported to `log`, then re-raised
// unchanged. `kwargs` is a dict, or None (a TypeError inside the guard, as
// `**None` is). `log` lives in `owner` (the endpoint's closure), which the
// coroutine keeps. co_await the returned object.
zc::Ref guarded_call(const FailureLog& log, PyObject* owner, zc::Ref target, const char* method, zc::Ref kwargs);

// ---- cookies -------------------------------------------------------------------

// New dict of the request's cookies whose names are in `cookie_keys`, in the
// order the framework parsed them.
zc::Ref gather_cookies(PyObject* request, PyObject* cookie_keys);
// data.update(request.query_params): a repeated key gives its last value.
void overlay_query(PyObject* data, PyObject* request);
// New dict of the query parameters (last value of a repeated key).
zc::Ref query_dict(PyObject* request);
// response.set_cookie(key=key, value=value, **options).
void write_cookie(PyObject* response, PyObject* key, PyObject* value, PyObject* options);
// For each key of `cookie_keys`, in order, present in `data`: write_cookie.
void write_cookies(PyObject* response, PyObject* cookie_keys, PyObject* data, PyObject* options);

// ---- forms -----------------------------------------------------------------------

// A coroutine object awaiting request.form(**cls.FORM_PARSING_OPTIONS), the
// limits read now. A client that disconnects before its whole body arrived
// ends the request as the framework's own parameter parsing does: an
// HTTPException 400 "There was an error parsing the body", chained to the
// disconnect, which the application answers without a traceback; nothing of
// the form reaches the page. co_await the returned object.
zc::Ref read_form(PyObject* cls, PyObject* request);
// New dict updated with the module's form2dict(form_data).
zc::Ref flatten_form(PyObject* module, PyObject* form_data);
// cls.aggregate(data, aggregation_rule=rule), looked up now. The result must
// be a dict; None is let through (it fails inside the guard when unpacked),
// anything else raises "Expected dict, got ...".
zc::Ref aggregate(PyObject* cls, PyObject* data, PyObject* rule);
// A coroutine object handing a submitted form to the page: `form_data` is
// flattened and nested by `cls.aggregate` (with `rule`), then guarded_call
// runs `target.<method>(**data)` (or `target(**data)`) and its result is
// awaited. Whatever happens once the form was read, its uploaded files are
// closed (`await form_data.close()`) when the page is done with them, as the
// framework does with the forms it reads itself; a failure of the page wins
// over one of closing. co_await the returned object.
zc::Ref call_with_form(const FailureLog& log, PyObject* owner, PyObject* module, PyObject* cls, PyObject* rule,
                       zc::Ref target, const char* method, zc::Ref form_data);

// ---- redirects -----------------------------------------------------------------

struct RedirectSettings {
    zc::Ref admin_subdomain;  // text beginning and ending with "/"
    bool disable_serving = false;
    zc::Ref serving_url;      // text or None
};
// The answer to a form submission from what `process` returned: a response
// passes unchanged; a text target beginning with "/" moves under the admin
// prefix and, with serving disabled, behind `serving_url` or the Referer's
// origin; then a 303 redirect.
zc::Ref redirect_response(PyObject* module, PyObject* result, PyObject* request, const RedirectSettings& s);
// Base taken from the request's Referer header: its origin (scheme, host,
// port), or "" when the header is missing or not an absolute address.
zc::Ref referer_base(PyObject* request);

}  // namespace zv::frame
