#include "json_body.hpp"

#include "document.hpp"

namespace zv::body {

using zc::Ref;

namespace {

struct Names {
    PyObject* json_response;  // fastapi.responses.JSONResponse
    PyObject* placeholder;    // fastapi.datastructures.DefaultPlaceholder
};

// Process-wide, kept alive.
const Names& names() {
    static Names n{zc::leak(zc::import_attr("fastapi.responses", "JSONResponse")),
                   zc::leak(zc::import_attr("fastapi.datastructures", "DefaultPlaceholder"))};
    return n;
}

// The route FastAPI matched answers a plain result with
// JSONResponse(jsonable_encoder(result)) and the default status.
bool route_encodes_as_json(PyObject* request) {
    if (!request) return false;
    Ref scope = zc::attr_or_null(request, "scope");
    if (!scope || !PyDict_Check(scope.get())) return false;
    PyObject* route = zc::dict_get(scope.get(), zc::cached_name("route"));
    if (!route) return false;
    Ref keep = Ref::borrow(route);
    Ref field = zc::attr_or_null(route, "response_field");
    Ref status = zc::attr_or_null(route, "status_code");
    Ref cls = zc::attr_or_null(route, "response_class");
    if (!field || field.get() != Py_None || !status || status.get() != Py_None || !cls) return false;
    const Names& n = names();
    if (zc::is_instance(cls.get(), n.placeholder)) cls = zc::attr(cls.get(), "value");
    return cls.get() == n.json_response;
}

}  // namespace

Ref answer(Ref content, PyObject* request, PyObject* response) {
    if (!response || !zc::is_plain_json(content.get()) || !route_encodes_as_json(request)) return content;
    // A status set on the injected response: FastAPI's own handling (bodies
    // dropped for statuses without one).
    Ref status = zc::attr(response, "status_code");
    if (zc::truth(status.get())) return content;
    Ref sent = zc::call(names().json_response, {content.get()});
    // FastAPI appends the injected response's headers (its cookies) after the
    // response's own content-length and content-type.
    Ref injected = zc::attr(zc::attr(response, "headers").get(), "raw");
    Py_ssize_t n = PyObject_Size(injected.get());
    if (n < 0) zc::throw_pending();
    if (n) {
        Ref raw = zc::attr(zc::attr(sent.get(), "headers").get(), "raw");
        zc::call_method(raw.get(), "extend", {injected.get()});
    }
    return sent;
}

}  // namespace zv::body
