// Web.run: assemble the application, attach the real-time transport, serve.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// Adds `Web.run`. It builds the app with get_app, attaches Socket.IO and then Centrifuge when
// their flags are set, and hands the app object to uvicorn.run with host, port and any extra
// keywords. Because the app is passed as an object, reload is forced off.
const char* RELOAD_NOTICE =
    "Automatic reload needs the application given to uvicorn as an import string "
    "(\"module:app\"); serving without reload.";

void define_run(ClassBuilder& cls, PyObject* module) {
    Params params("run",
                  {req("self"), opt("host", str("0.0.0.0").get(), "str", Check::Str),
                   opt("port", integer(8008).get(), "int", Check::Int), opt("debug", Py_True, "bool", Check::Bool),
                   var_kwargs("options", "Any")},
                  "None");
    cls.method("run", std::move(params), [module](Args& a) {
        PyObject* web = a[0];
        Ref app = call_method(web, "get_app");
        if (truth(attr(web, "use_socketio_support").get())) call_method(web, "get_socketio", {app.get()});
        if (truth(attr(web, "use_centrifuge_support").get())) call_method(web, "get_centrifuge", {app.get()});

        Ref kwargs = new_dict();
        dict_set(kwargs.get(), "host", a[1]);
        dict_set(kwargs.get(), "port", a[2]);
        // uvicorn refuses reload for an application object and exits, so
        // debug keeps the server running and only says how to get reload.
        dict_set(kwargs.get(), "reload", Py_False);
        Py_ssize_t pos = 0;
        PyObject *k, *v;
        // Extra keywords may not repeat host, port or reload: run(reload=True) raises a TypeError
        // naming 'reload' instead of overriding it.
        while (PyDict_Next(a.varkw.get(), &pos, &k, &v)) {
            if (dict_get(kwargs.get(), k))
                raise(PyExc_TypeError, "run() got multiple values for keyword argument '" + utf8(k) + "'");
            dict_set(kwargs.get(), k, v);
        }
        // debug only prints the notice; it changes no uvicorn setting.
        if (truth(a[3])) {
            print_out({str(RELOAD_NOTICE).get()});
        }
        Ref server_run = attr(module_attr(module, "uvicorn").get(), "run");
        Ref args = tuple({app.get()});
        // uvicorn.run serves until shutdown, so run returns None only then.
        call_object(server_run.get(), args.get(), kwargs.get());
        return none();
    });
}

}  // namespace

ZV_MEMBER(7, define_run);

}  // namespace zv
