// JSON bodies of the content, compiled-events and AJAX endpoints.
//
// FastAPI encodes an endpoint's result with `jsonable_encoder` and then
// `JSONResponse`. For plain JSON data (see zc::is_plain_json) the encoder
// hands back an equal structure that json.dumps turns into the same bytes,
// so the endpoint builds that JSONResponse itself, with the cookies and
// headers set on the injected response, and the second walk is skipped.
// Anything else, and any injected response with a status code of its own,
// takes FastAPI's path unchanged.
#pragma once
#include "velmoor.hpp"

namespace zv::body {

// True when FastAPI gives an endpoint published with `signature` no
// response model (no return annotation), so its result is encoded as above.
bool encoded_by_framework(PyObject* signature);

// What the endpoint returns for `content`: the finished JSONResponse, or
// `content` itself for FastAPI to serialise.
zc::Ref answer(zc::Ref content, PyObject* response);

}  // namespace zv::body
