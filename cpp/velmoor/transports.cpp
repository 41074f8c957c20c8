// Real-time transports: the Socket.IO server mounted on the application, or a
// Centrifugo HTTP-API client that looks like it; and the hand-over of the
// transport, a cache and a broker to every page.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// Sets `name` to `value` on every page of the application, in page order.
void set_on_pages(PyObject* web, const char* name, PyObject* value) {
    Ref pages = attr(web, "pages");
    Ref values = call_method(pages.get(), "values");
    Ref it = Ref::steal(PyObject_GetIter(values.get()));
    while (Ref page = Ref::steal_nullable(PyIter_Next(it.get()))) set_attr(page.get(), name, value);
    if (PyErr_Occurred()) throw_pending();
}

Params self_and(const char* func, const char* arg) { return Params(func, {req("self"), req(arg)}); }

// Origins a browser page may open a Socket.IO connection from: the server's
// own origin (as the engine.io server itself derives it), plus the extra ones.
bool origin_allowed(PyObject* extra, PyObject* origin, PyObject* environ) {
    if (origin == Py_None) return true;
    if (contains(extra, origin)) return true;
    if (!PyDict_Check(environ)) return false;
    PyObject* scheme = dict_get(environ, str("wsgi.url_scheme").get());
    PyObject* host = dict_get(environ, str("HTTP_HOST").get());
    if (!scheme || !host) return false;
    std::string given = utf8(origin);
    if (given == to_text(scheme) + "://" + to_text(host)) return true;
    PyObject* fwd_proto = dict_get(environ, str("HTTP_X_FORWARDED_PROTO").get());
    PyObject* fwd_host = dict_get(environ, str("HTTP_X_FORWARDED_HOST").get());
    if (!fwd_proto && !fwd_host) return false;
    auto first = [](PyObject* v, PyObject* fallback) {
        std::string s = to_text(v ? v : fallback);
        s = s.substr(0, s.find(','));
        size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
        return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    return given == first(fwd_proto, scheme) + "://" + first(fwd_host, host);
}

// What the Socket.IO server checks Origin headers against: None is the
// engine.io default (same origin only); with CORS on, the CORS origins too.
Ref socketio_origins(PyObject* web, PyObject* module) {
    if (!truth(attr(web, "enable_cors").get())) return none();
    Ref extra = to_list(attr(web, "cors_origins").get());
    if (contains(extra.get(), str("*").get())) return str("*");
    FunctionInfo fi;
    fi.name = "origin_allowed";
    fi.qualname = "Web.get_socketio.<locals>.origin_allowed";
    fi.module = module;
    fi.closure = extra.get();
    return make_function(fi, Params("origin_allowed", {req("origin"), opt("environ", Py_None)}),
                         [](Args& a) { return boolean(origin_allowed(a.closure.get(), a[0], a[1])); });
}

// Position of the first route that would answer a GET of the Socket.IO
// path before the mount at "/" is reached; -1 when none would.
Py_ssize_t first_route_taking_socketio(PyObject* routes) {
    Ref full = import_attr("starlette.routing", "Match");
    full = attr(full.get(), "FULL");
    Ref scope = new_dict();
    dict_set(scope.get(), "type", str("http").get());
    dict_set(scope.get(), "method", str("GET").get());
    dict_set(scope.get(), "path", str("/socket.io/").get());
    dict_set(scope.get(), "root_path", str("").get());
    dict_set(scope.get(), "headers", new_list().get());
    // A route's matches() is Python code that may change the list: its size
    // is read again at every step and the route is held while it runs.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(routes); ++i) {
        Ref route = Ref::borrow(PyList_GET_ITEM(routes, i));
        if (!has_attr(route.get(), "matches")) continue;
        Ref probe = Ref::steal(PyDict_Copy(scope.get()));
        Ref result = call_method(route.get(), "matches", {probe.get()});
        Ref match = Ref::steal(PySequence_GetItem(result.get(), 0));
        if (equal(match.get(), full.get())) return i;
    }
    return -1;
}

// "qexinit" with the session id, to the connection that has just opened only.
// Its closure is (holder, weak): a weak reference to the server, or the
// server itself when it takes no weak references.
Task greet(Args c) {
    PyObject* holder = PyTuple_GET_ITEM(c.closure.get(), 0);
    bool weak = PyTuple_GET_ITEM(c.closure.get(), 1) == Py_True;
    Ref pending;
    {
        // Nothing of this block lives across the await.
        Ref server = weak ? call(holder) : Ref::borrow(holder);
        if (server.get() == Py_None) co_return none();
        Ref payload = new_dict();
        dict_set(payload.get(), "sid", c[0]);
        pending = call_method(server.get(), "emit", {str("qexinit").get(), payload.get()}, {{"to", c[0]}});
    }
    co_await std::move(pending);
    co_return none();
}

void define_get_centrifuge(ClassBuilder& web, PyObject* module) {
    web.method("get_centrifuge", Params("get_centrifuge", {req("self"), req("app", "FastAPI")}), [](Args& a) {
        Ref client_cls = import_attr("cent", "AsyncClient");
        Ref wrapper_cls = import_attr("zindora.hub.centrifuge_helpers.tallowin", "SIOLikeWrapper");
        Ref session_cls = import_attr("zindora.hub.centrifuge_helpers.session_wrapper", "LazyClientSession");
        Ref url = attr(a[0], "centrifuge_url");
        Ref api_key = attr(a[0], "centrifuge_api_key");
        Ref session = call(session_cls.get());
        Ref client = call(client_cls.get(), {url.get()},
                          {{"api_key", api_key.get()}, {"timeout", Py_None}, {"session", session.get()}});
        Ref wrapper = call(wrapper_cls.get(), {client.get()});
        call_method(a[0], "setup_cio", {wrapper.get()});
        return wrapper;
    });
}

void define_get_socketio(ClassBuilder& web, PyObject* module) {
    Params params("get_socketio",
                  {req("self"), req("app", "FastAPI"), opt("async_mode", str("asgi").get(), "str", Check::Str),
                   opt("engineio_logger", Py_True, "bool", Check::Bool), var_kwargs("kwargs")});
    web.method("get_socketio", std::move(params), [module](Args& a) {
        Ref socketio = import("socketio");
        Ref kwargs = a.varkw;
        dict_set(kwargs.get(), "async_mode", a[2]);
        dict_set(kwargs.get(), "engineio_logger", boolean(truth(a[3])).get());
        dict_set(kwargs.get(), "cors_allowed_origins", socketio_origins(a[0], module).get());
        Ref no_args = tuple({});
        Ref server = call_object(attr(socketio.get(), "AsyncServer").get(), no_args.get(), kwargs.get());
        close_on_malformed_packets(server.get(), module);
        Ref asgi = call(attr(socketio.get(), "ASGIApp").get(), {},
                        {{"socketio_server", server.get()}, {"socketio_path", str("socket.io").get()}});
        PyObject* app = a[1];
        Ref router = attr_or_null(app, "router");
        Ref routes = router ? attr_or_null(router.get(), "routes") : Ref();
        Py_ssize_t at = routes && PyList_Check(routes.get()) ? first_route_taking_socketio(routes.get()) : -1;
        call_method(app, "mount", {str("/").get(), asgi.get()});
        // The mount at "/" comes after every route, so a catch-all GET route of
        // the front end would answer the polling requests first; a mount just
        // in front of such a route hands everything under /socket.io/ to the server.
        if (at >= 0) {
            Ref mount = call(import_attr("starlette.routing", "Mount").get(), {str("/socket.io").get()},
                             {{"app", asgi.get()}});
            check(PyList_Insert(routes.get(), at, mount.get()));
        }
        set_attr(app, "sio", server.get());
        call_method(a[0], "setup_sio", {server.get()});
        return server;
    });
}

void define_setup_broker(ClassBuilder& web, PyObject*) {
    web.method("setup_broker", self_and("setup_broker", "broker"), [](Args& a) {
        set_on_pages(a[0], "broker", a[1]);
        return none();
    });
}

void define_setup_cache(ClassBuilder& web, PyObject*) {
    web.method("setup_cache", self_and("setup_cache", "cache"), [](Args& a) {
        set_on_pages(a[0], "cache", a[1]);
        return none();
    });
}

void define_setup_sio(ClassBuilder& web, PyObject* module) {
    web.method("setup_sio", self_and("setup_sio", "io"), [module](Args& a) {
        PyObject* io = a[1];
        set_on_pages(a[0], "io", io);
        // The handlers live on the server; a weak reference back to it keeps
        // the pair free of an uncollectable cycle. A server object that takes
        // no weak references is held directly.
        Ref holder = Ref::steal_nullable(PyWeakref_NewRef(io, nullptr));
        bool weak = bool(holder);
        if (!weak) {
            if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw_pending();
            PyErr_Clear();
            holder = Ref::borrow(io);
        }

        FunctionInfo connect;
        connect.name = "ws_connect";
        connect.qualname = "Web.setup_sio.<locals>.ws_connect";
        connect.module = module;
        Ref closure = tuple({holder.get(), boolean(weak).get()});
        connect.closure = closure.get();
        Ref ws_connect = make_async_function(
            connect, Params("ws_connect", {req("sid"), var_args("args"), var_kwargs("kwargs")}), greet);
        FunctionInfo disconnect;
        disconnect.name = "ws_disconnect";
        disconnect.qualname = "Web.setup_sio.<locals>.ws_disconnect";
        disconnect.module = module;
        Ref ws_disconnect = make_async_function(
            disconnect, Params("ws_disconnect", {req("sid"), var_args("args"), var_kwargs("kwargs")}),
            [](Args) -> Task { co_return none(); });

        call(call_method(io, "on", {str("connect").get()}).get(), {ws_connect.get()});
        call(call_method(io, "on", {str("disconnect").get()}).get(), {ws_disconnect.get()});
        return none();
    });
}

void define_setup_cio(ClassBuilder& web, PyObject*) {
    web.method("setup_cio", self_and("setup_cio", "io"), [](Args& a) {
        set_on_pages(a[0], "io", a[1]);
        return none();
    });
}

}  // namespace

ZV_MEMBER(10, define_get_centrifuge);
ZV_MEMBER(11, define_get_socketio);
ZV_MEMBER(12, define_setup_broker);
ZV_MEMBER(13, define_setup_cache);
ZV_MEMBER(14, define_setup_sio);
ZV_MEMBER(15, define_setup_cio);

}  // namespace zv
