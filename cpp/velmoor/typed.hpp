// Shared pieces of the typed endpoint factories: the published signatures,
// built once when a route is registered, and the card parser dependencies.
#pragma once
#include "velmoor.hpp"

namespace zv::typed {

// The three items of `get_rich_signature(callable)`.
struct RichSignature {
    zc::Ref public_sig;
    bool has_request = false;
    bool has_response = false;
};

// Calls the module's `get_rich_signature` (looked up at every call) and
// unpacks its result into exactly three items.
RichSignature rich_signature(PyObject* module, PyObject* callable);

// Which public-signature builder: the AJAX POST one publishes every plain
// parameter as a form field, the form one keeps plain parameters as declared.
enum class Builder { AjaxPost, Form };

struct PublicSignature {
    zc::Ref signature;
    bool has_request = false;
    bool has_response = false;
    // Name of the public parameter that carries the request object.
    zc::Ref request_name;
};

PublicSignature build_public_signature(PyObject* module, PyObject* fn, PyObject* page, Builder builder);

// The asynchronous dependency `parse_param(**kwargs)` that returns
// `card.parse(kwargs[field_name])`, published with one required field.
zc::Ref make_parser(PyObject* module, PyObject* card, PyObject* field_name);

// Applies functools.wraps(wrapped) to `endpoint`.
void wrap_metadata(PyObject* module, PyObject* endpoint, PyObject* wrapped);

}  // namespace zv::typed
