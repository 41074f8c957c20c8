// JSON bodies of the content, compiled-events and AJAX endpoints.
//
// FastAPI encodes an endpoint's result with `jsonable_encoder` and then the
// route's response class. For plain JSON data (see zc::is_plain_json) the
// encoder hands back an equal structure that json.dumps turns into the same
// bytes, so when the matched route would build a JSONResponse with no
// response model and no status code of its own, the endpoint builds that
// JSONResponse itself, with the headers and cookies set on the injected
// response, and the second walk is skipped. Anything else (other results,
// routes, a status set on the injected response) takes FastAPI's path.
#pragma once
#include "velmoor.hpp"

namespace zv::body {

// What the endpoint returns for `content`: the finished JSONResponse, or
// `content` itself for FastAPI to serialise.
zc::Ref answer(zc::Ref content, PyObject* request, PyObject* response);

}  // namespace zv::body
