// Centrifugo sign-in: the default subject function and the handler of the
// token route.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// SHA-256 (hex) of the cookies as sorted JSON: the subject depends only on the
// selected cookies' names and values, not on the order the browser sent them.
Ref subject_of(PyObject* module, PyObject* cookies) {
    // Issues Centrifugo connection tokens. The handler keeps the request's cookies named in
    // cookie_keys, maps them to a subject through the instance's centrifuge_sub_fn, and signs a
    // JWT carrying that subject with HS256 under centrifuge_hmac_secret. make_centrifuge_sub_fn
    // supplies the default subject function, which hashes the cookies. The handler is used by
    // add_endpoints and is also exported as `_make_centrifuge_token_handler`.
    Ref dumps = attr(attr(module, "json").get(), "dumps");
    // sort_keys makes {"b": "2", "a": "1"} and {"a": "1", "b": "2"} dump to the same text, and so
    // to the same 64-character hex digest.
    Ref text = call(dumps.get(), {cookies}, {{"sort_keys", Py_True}});
    Ref data = Ref::steal(PyUnicode_AsUTF8String(text.get()));
    Ref digest = call(attr(attr(module, "hashlib").get(), "sha256").get(), {data.get()});
    return call_method(digest.get(), "hexdigest");
}

Ref whole_seconds_now(PyObject* module) {
    Ref now = call(attr(attr(module, "time").get(), "time").get());
    // Example: 12.9 becomes 12, so the JWT time claims are whole seconds.
    return Ref::steal(PyNumber_Long(now.get()));  // truncates toward zero
}

}  // namespace

Ref make_centrifuge_sub_fn(PyObject* module) {
    FunctionInfo fi;
    fi.name = "centrifuge_sub_fn_impl";
    fi.qualname = "Web.__init__.<locals>.centrifuge_sub_fn_impl";
    fi.module = module;
    return make_function(fi, Params("centrifuge_sub_fn_impl", {req("cookies", "dict", Check::Dict)}, "str"),
                         [module](Args& a) { return subject_of(module, a[0]); });
}

Ref make_centrifuge_token_handler(PyObject* web, PyObject* module) {
    FunctionInfo fi;
    fi.name = "get_centrifuge_token";
    fi.qualname = "Web.add_endpoints.<locals>.get_centrifuge_token";
    fi.module = module;  // held by the handler
    fi.closure = web;
    return make_async_function(
        fi, Params("get_centrifuge_token", {req("request", "Request")}),
        [module](Args a) -> Task {
            PyObject* self = a.closure.get();
            Ref cookie_keys = attr(self, "cookie_keys");
            Ref selection = new_dict();
            Ref cookies = attr(a[0], "cookies");
            Ref items = call_method(cookies.get(), "items");
            Ref it = Ref::steal(PyObject_GetIter(items.get()));
            while (Ref pair = Ref::steal_nullable(PyIter_Next(it.get()))) {
                Ref name = item(pair.get(), Ref::steal(PyLong_FromLong(0)).get());
                // Membership uses Python's `in` on cookie_keys, so it may be a list, set or dict
                // of names; cookies not named there never reach the subject.
                if (!contains(cookie_keys.get(), name.get())) continue;
                dict_set(selection.get(), name.get(), item(pair.get(), Ref::steal(PyLong_FromLong(1)).get()).get());
            }
            if (PyErr_Occurred()) throw_pending();

            // centrifuge_sub_fn is read at each request, so replacing it on the instance takes
            // effect at once.
            Ref sub = call(attr(self, "centrifuge_sub_fn").get(), {selection.get()});
            Ref claims = new_dict();
            dict_set(claims.get(), "sub", sub.get());
            // The token expires an hour after issue: exp = now + 3600 seconds.
            Ref expires = Ref::steal(PyNumber_Add(whole_seconds_now(module).get(), integer(3600).get()));
            dict_set(claims.get(), "exp", expires.get());
            dict_set(claims.get(), "iat", whole_seconds_now(module).get());

            Ref encode = attr(attr(module, "jwt").get(), "encode");
            Ref token = call(encode.get(), {claims.get(), attr(self, "centrifuge_hmac_secret").get()},
                             {{"algorithm", str("HS256").get()}});
            Ref body = new_dict();
            dict_set(body.get(), "token", token.get());
            co_return body;
        });
}

namespace {

// `_make_centrifuge_token_handler(web)`: the same handler, reachable from
// Python for callers that assemble routes themselves.
void define_token_handler_builder(PyObject* m) {
    add_function(m, "_make_centrifuge_token_handler", Params("_make_centrifuge_token_handler", {req("web")}),
                 [m](Args& a) { return make_centrifuge_token_handler(a[0], m); });
}

}  // namespace

ZV_MODULE_ITEM(6, define_token_handler_builder);

}  // namespace zv
