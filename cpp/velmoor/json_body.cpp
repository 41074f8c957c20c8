#include "json_body.hpp"

#include "document.hpp"

namespace zv::body {

using zc::Ref;

namespace {

// FastAPI's default response class (process-wide, kept alive).
PyObject* json_response_class() {
    static PyObject* cls = zc::leak(zc::import_attr("fastapi.responses", "JSONResponse"));
    return cls;
}

}  // namespace

bool encoded_by_framework(PyObject* signature) {
    Ref annotation = zc::attr(signature, "return_annotation");
    Ref empty = zc::import_attr("inspect", "Signature");
    Ref empty_marker = zc::attr(empty.get(), "empty");
    return annotation.get() == empty_marker.get();
}

Ref answer(Ref content, PyObject* response) {
    if (!zc::is_plain_json(content.get())) return content;
    // A status set on the injected response: FastAPI's own handling (bodies
    // dropped for statuses without one).
    Ref status = zc::attr(response, "status_code");
    if (zc::truth(status.get())) return content;
    Ref sent = zc::call(json_response_class(), {content.get()});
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
