// Published signatures of the typed endpoints and the card parser
// dependencies, built once per route when the application is assembled.
#include <cstdarg>
#include <vector>

#include "typed.hpp"

namespace zv::typed {

using namespace zc;

namespace {

// Sets a formatted Python exception and rethrows it as the C++ error; it never returns.
[[noreturn]] void raise_format(PyObject* type, const char* format, ...) {
    va_list va;
    va_start(va, format);
    PyErr_FormatV(type, format, va);
    va_end(va);
    throw_pending();
}

// Unpacks `value` into exactly `n` items, with the interpreter's messages.
std::vector<Ref> unpack(PyObject* value, Py_ssize_t n) {
    // Objects with neither an iterator slot nor the sequence protocol are rejected first, with the
    // interpreter's own wording, before PyObject_GetIter can fail differently.
    if (!Py_TYPE(value)->tp_iter && !PySequence_Check(value))
        raise_format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type_name(value));
    Ref it = Ref::steal(PyObject_GetIter(value));
    std::vector<Ref> items;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref v = Ref::steal_nullable(PyIter_Next(it.get()));
        if (!v) {
            // An error raised by the iterator itself propagates instead of the count message.
            // Example: n=3 with two items gives "expected 3, got 2".
            if (PyErr_Occurred()) throw_pending();
            raise_format(PyExc_ValueError, "not enough values to unpack (expected %zd, got %zd)", n, i);
        }
        items.push_back(std::move(v));
    }
    // One item past n is enough to fail: four items for n=3 give "too many values".
    if (Ref extra = Ref::steal_nullable(PyIter_Next(it.get())))
        raise_format(PyExc_ValueError, "too many values to unpack (expected %zd)", n);
    if (PyErr_Occurred()) throw_pending();
    return items;
}

// The names the builders use, read from the module once per build.
struct Names {
    // Looked up through the module's attributes, so replacing those attributes on the module
    // changes what the builders use.
    Ref inspect, Parameter, Signature, POSITIONAL_OR_KEYWORD, KEYWORD_ONLY, VAR_POSITIONAL, VAR_KEYWORD,
        empty, Form, File, Depends, Request, Response, Any;
    explicit Names(PyObject* m)
        : inspect(attr(m, "inspect")),
          Parameter(attr(inspect.get(), "Parameter")),
          Signature(attr(inspect.get(), "Signature")),
          POSITIONAL_OR_KEYWORD(attr(Parameter.get(), "POSITIONAL_OR_KEYWORD")),
          KEYWORD_ONLY(attr(Parameter.get(), "KEYWORD_ONLY")),
          VAR_POSITIONAL(attr(Parameter.get(), "VAR_POSITIONAL")),
          VAR_KEYWORD(attr(Parameter.get(), "VAR_KEYWORD")),
          empty(attr(Parameter.get(), "empty")),
          Form(attr(m, "Form")),
          File(attr(m, "File")),
          Depends(attr(m, "Depends")),
          Request(attr(m, "Request")),
          Response(attr(m, "Response")),
          Any(attr(m, "Any")) {}

    Ref parameter(PyObject* name, PyObject* kind, PyObject* default_, PyObject* annotation) const {
        return call(Parameter.get(), {},
                    {{"name", name}, {"kind", kind}, {"default", default_}, {"annotation", annotation}});
    }
    Ref required_parameter(const char* name, PyObject* annotation) const {
        // With no default, the parameter is required.
        return call(Parameter.get(), {str(name).get(), POSITIONAL_OR_KEYWORD.get()}, {{"annotation", annotation}});
    }
    Ref signature(PyObject* params, PyObject* return_annotation) const {
        return call(Signature.get(), {}, {{"parameters", params}, {"return_annotation", return_annotation}});
    }
    // Form(default), a required field when there is no default.
    Ref form(PyObject* default_) const {
        // Ellipsis marks a required form field. Example: no default gives Form(...), and default 5
        // gives Form(5).
        return call(Form.get(), {default_ == empty.get() ? Py_Ellipsis : default_});
    }
};

bool is_kind(PyObject* param, PyObject* kind) { return equal(attr(param, "kind").get(), kind); }

// Index of the first parameter whose annotation is `type` itself, or -1.
Py_ssize_t find_annotated(PyObject* params, PyObject* type) {
    // The comparison is by identity, so a subclass or a wrapper such as Optional[Request] does not
    // count as found.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params); ++i)
        if (attr(PyList_GET_ITEM(params, i), "annotation").get() == type) return i;
    return -1;
}

// A parameter the framework fills with its own request or response object
// cannot carry a form marker: the framework refuses the route.
bool is_framework_object(PyObject* annotation, const Names& n) {
    // Non-type annotations such as text or generics are never framework objects. A failing
    // subclass check raises through check().
    if (!PyType_Check(annotation)) return false;
    for (PyObject* base : {n.Request.get(), n.Response.get()}) {
        int r = PyObject_IsSubclass(annotation, base);
        check(r);
        if (r) return true;
    }
    return false;
}

// Its closure is the tuple (card, field name).
Task parse_value(Args a) {
    // Reads the single field named in the closure from kwargs; item() raises if it is missing. The
    // result of card.parse is returned without being awaited.
    PyObject* card = PyTuple_GET_ITEM(a.closure.get(), 0);
    PyObject* field_name = PyTuple_GET_ITEM(a.closure.get(), 1);
    Ref value = item(a.varkw.get(), field_name);
    co_return call_method(card, "parse", {value.get()});
}

// A text annotation of `parse` read in the namespace of the card's module;
// left as text when it cannot be resolved there.
void resolve_text_annotations(PyObject* parse, PyObject* param_name, Ref& data_type, Ref& return_type) {
    // Nothing is done unless at least one annotation is text. Any failure of get_type_hints leaves
    // both annotations as they were.
    if (!PyUnicode_Check(data_type.get()) && !PyUnicode_Check(return_type.get())) return;
    Ref hints;
    try {
        hints = call(import_attr("typing", "get_type_hints").get(), {parse});
    } catch (PyError&) {
        return;
    }
    if (!PyDict_Check(hints.get())) return;
    // Only annotations still in text form are replaced, and only when the hints contain them.
    if (PyUnicode_Check(data_type.get()))
        if (PyObject* t = dict_get(hints.get(), param_name)) data_type = Ref::borrow(t);
    if (PyUnicode_Check(return_type.get()))
        if (PyObject* t = dict_get(hints.get(), str("return").get())) return_type = Ref::borrow(t);
}

// The callable's signature with text annotations read in its own module:
// the framework would otherwise read them in the endpoint's namespace.
// Annotations that cannot be evaluated stay text.
Ref declared_signature(const Names& n, PyObject* fn) {
    Ref signature = attr(n.inspect.get(), "signature");
    try {
        // The first attempt evaluates text annotations. An Exception from that evaluation falls
        // back to the plain signature; other errors propagate.
        return call(signature.get(), {fn}, {{"eval_str", Py_True}});
    } catch (PyError& e) {
        // Any failure to evaluate a text annotation: read it as declared.
        if (!e.matches(PyExc_Exception)) throw;
    }
    return call(signature.get(), {fn});
}

}  // namespace

// The module's `get_rich_signature`, or the types module's own when only
// that one was replaced since the module imported it.
static Ref rich_signature_function(PyObject* module) {
    // The same object means nothing was replaced. Example: when zindora.types.get_rich_signature
    // is replaced, the module still holds the original, whose __module__ is "zindora.types", so
    // the replacement is used. When the module's own attribute is replaced by a function from
    // elsewhere, that one is used.
    Ref ours = attr(module, "get_rich_signature");
    Ref outside = import_attr("zindora.types", "get_rich_signature");
    if (ours.get() == outside.get()) return ours;
    Ref home = attr_or_null(ours.get(), "__module__");
    bool untouched = home && PyUnicode_Check(home.get()) && utf8(home.get()) == "zindora.types";
    return untouched ? outside : ours;
}

RichSignature rich_signature(PyObject* module, PyObject* callable) {
    Ref fn = rich_signature_function(module);
    Ref result = call(fn.get(), {callable});
    // The result must hold exactly three items; the two flags are taken by truthiness.
    std::vector<Ref> items = unpack(result.get(), 3);
    return RichSignature{items[0], truth(items[1].get()), truth(items[2].get())};
}

Ref make_parser(PyObject* module, PyObject* card, PyObject* field_name) {
    Names n(module);
    // card.parse is a bound method, so its first listed parameter is the data parameter.
    // PySequence_GetItem raises when parse takes none.
    Ref parse = attr(card, "parse");
    Ref sig = call_method(n.inspect.get(), "signature", {parse.get()});
    Ref params = to_list(call_method(attr(sig.get(), "parameters").get(), "values").get());
    Ref data_param = Ref::steal(PySequence_GetItem(params.get(), 0));
    Ref data_type = attr(data_param.get(), "annotation");
    // Missing annotations become Any. The parameter's and the signature's empty markers are each
    // compared separately.
    if (data_type.get() == n.empty.get()) data_type = n.Any;
    Ref return_type = attr(sig.get(), "return_annotation");
    if (return_type.get() == attr(n.Signature.get(), "empty").get()) return_type = n.Any;
    resolve_text_annotations(parse.get(), attr(data_param.get(), "name").get(), data_type, return_type);

    // Upload types become a required keyword-only File field; every other type becomes a required
    // positional-or-keyword Form field.
    Ref is_upload = call(attr(module, "_is_upload_file_type").get(), {data_type.get()});
    Ref param;
    if (truth(is_upload.get())) {
        Ref marker = call(n.File.get(), {Py_Ellipsis});
        param = n.parameter(field_name, n.KEYWORD_ONLY.get(), marker.get(), data_type.get());
    } else {
        Ref marker = call(n.Form.get(), {Py_Ellipsis});
        param = n.parameter(field_name, n.POSITIONAL_OR_KEYWORD.get(), marker.get(), data_type.get());
    }

    // The (card, field name) pair that parse_value reads from its closure.
    Ref held = tuple({card, field_name});
    FunctionInfo info{"parse_param", "make_parser.<locals>.parse_param", module, nullptr, held.get()};
    Ref parser = make_async_function(info, Params("parse_param", {var_kwargs("kwargs")}), parse_value);
    Ref one = new_list();
    list_append(one.get(), param.get());
    // The parser publishes one parameter, so the framework fills kwargs with just that field. Its
    // return annotation is the return annotation of parse.
    set_attr(parser.get(), "__signature__", n.signature(one.get(), return_type.get()).get());
    return parser;
}

PublicSignature build_public_signature(PyObject* module, PyObject* fn, PyObject* page, Builder builder) {
    Names n(module);
    Ref raw_marker = attr(module, "RawQexField");
    Ref parsed_marker = attr(module, "ParsedQexField");
    // Only the AjaxPost builder reads FieldInfo. The Form builder never reaches the FieldInfo
    // check, because it continues earlier.
    Ref field_info = builder == Builder::AjaxPost ? attr(module, "FieldInfo") : Ref();
    const char* varargs_message = builder == Builder::AjaxPost ? "Ajax function cannot have *args parameters."
                                                               : "Process function cannot have *args parameters.";

    Ref process_sig = declared_signature(n, fn);
    Ref params = to_list(call_method(attr(process_sig.get(), "parameters").get(), "values").get());
    Ref new_params = new_list();
    Ref self_name = str("self");
    // page.fields is read only when some parameter reaches the card check; if every parameter is
    // self, **kwargs or raw-marked, it is never touched.
    Ref child_loc;  // the root card's mapping, read when first needed
    auto cards = [&]() -> PyObject* {
        if (!child_loc) child_loc = attr(attr(page, "fields").get(), "child_loc");
        return child_loc.get();
    };

    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
        PyObject* param = PyList_GET_ITEM(params.get(), i);
        Ref name = attr(param, "name");
        // self and **kwargs are dropped from the published signature; *args makes the route fail
        // with RuntimeError.
        if (equal(name.get(), self_name.get())) continue;
        if (is_kind(param, n.VAR_KEYWORD.get())) continue;
        if (is_kind(param, n.VAR_POSITIONAL.get())) raise(PyExc_RuntimeError, varargs_message);
        Ref default_ = attr(param, "default");
        Ref annotation = attr(param, "annotation");
        Ref marker;
        // A raw marker becomes Form(default), with Ellipsis when there is no default, and carries
        // its alias only when the alias is truthy.
        if (is_instance(default_.get(), raw_marker.get())) {
            Ref raw_default = attr(default_.get(), "default");
            if (raw_default.get() == n.empty.get()) raw_default = Ref::borrow(Py_Ellipsis);
            Ref alias = attr(default_.get(), "alias");
            marker = truth(alias.get()) ? call(n.Form.get(), {raw_default.get()}, {{"alias", alias.get()}})
                                        : call(n.Form.get(), {raw_default.get()});
        } else if (is_instance(default_.get(), parsed_marker.get()) || contains(cards(), name.get())) {
            Ref card = item(cards(), name.get());
            Ref parser = make_parser(module, card.get(), name.get());
            Ref parser_name = Ref::steal(PyUnicode_FromFormat("parse_%U", name.get()));
            set_attr(parser.get(), "__name__", parser_name.get());
            marker = call(n.Depends.get(), {parser.get()});
        } else if (builder == Builder::Form) {
            // Published exactly as `process` declares it.
            list_append(new_params.get(), param);
            continue;
        } else if (is_instance(default_.get(), field_info.get())) {
            marker = default_;
        } else if (is_framework_object(annotation.get(), n)) {
            marker = default_.get() == n.empty.get() ? none() : default_;
        } else {
            marker = n.form(default_.get());
        }
        // Every rebuilt parameter is positional-or-keyword, whatever its declared kind.
        list_append(new_params.get(),
                    n.parameter(name.get(), n.POSITIONAL_OR_KEYWORD.get(), marker.get(), annotation.get()).get());
    }

    PublicSignature out;
    // The response is inserted before the request is searched for, so request_at already reflects
    // the shifted positions. Example: process(self, name: str) becomes (request: Request,
    // response: Response, name=Form(...)).
    out.has_response = find_annotated(new_params.get(), n.Response.get()) >= 0;
    if (!out.has_response)
        check(PyList_Insert(new_params.get(), 0, n.required_parameter("response", n.Response.get()).get()));
    Py_ssize_t request_at = find_annotated(new_params.get(), n.Request.get());
    out.has_request = request_at >= 0;
    if (!out.has_request) {
        check(PyList_Insert(new_params.get(), 0, n.required_parameter("request", n.Request.get()).get()));
        request_at = 0;
    }
    // The request parameter's published name; process_form looks the request up under it.
    out.request_name = attr(PyList_GET_ITEM(new_params.get(), request_at), "name");
    // The return annotation of `fn` is kept on the published signature.
    out.signature = n.signature(new_params.get(), attr(process_sig.get(), "return_annotation").get());
    return out;
}

void wrap_metadata(PyObject* module, PyObject* endpoint, PyObject* wrapped) {
    // Calls wraps(wrapped)(endpoint) and discards the result; functools.update_wrapper updates the
    // endpoint in place.
    Ref decorator = call(attr(module, "wraps").get(), {wrapped});
    call(decorator.get(), {endpoint});
}

}  // namespace zv::typed
