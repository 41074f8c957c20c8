// zindora.hub.centrifuge_helpers.tallowin: SIOLikeWrapper, which gives a
// Centrifugo HTTP-API client the `emit` of a Socket.IO server, so page code
// sends the same way whichever transport the application runs.
#include "zindora_core.hpp"

namespace ztallowin {

using namespace zc;

static Ref init(Args& a) {
    set_attr(a[0], "cio", a[1]);
    return none();
}

// One publish per emit, on the channel "<name>_<to>" (a missing target reads
// "None", as the front end subscribes to it). PublishRequest is looked up in
// this module (the one emit belongs to) at each call. What the body holds
// across its await lives in `a` (kept), where the coroutine shows it to the
// cyclic GC.
static Task emit(Args a) {
    PyObject* channel;
    {
        // Joined as text, so any name the caller can hold (lone surrogates too) passes.
        Ref target = Ref::steal(PyObject_Str(a[3]));
        Ref joined = Ref::steal(PyUnicode_Concat(a[1], str("_").get()));
        channel = a.keep(Ref::steal(PyUnicode_Concat(joined.get(), target.get())));
    }
    PyObject* request = a.keep(call(attr(require_module(), "PublishRequest").get(), {},
                                    {{"channel", channel}, {"data", a[2]}}));
    PyObject* cio = a.keep(attr(a[0], "cio"));
    Ref pending = call_method(cio, "publish", {request});
    Ref result = co_await std::move(pending);
    co_return result;
}

static void exec_module(PyObject* m) {
    import_names(m, "typing", {"Any"});
    import_names(m, "cent", {"AsyncClient", "PublishRequest"});

    ClassBuilder cb("SIOLikeWrapper", m);
    cb.method("__init__", Params("__init__", {req("self"), req("cio", "AsyncClient")}), init);
    cb.async_method("emit",
                    Params("emit", {req("self"), req("name", "str", Check::Str), req("data", "Any"),
                                    nullable(opt("to", Py_None, "str", Check::Str))}),
                    emit);
    Ref cls = cb.build({(PyObject*)&PyBaseObject_Type});
    check(PyModule_AddObjectRef(m, "SIOLikeWrapper", cls.get()));
}

}  // namespace ztallowin

ZINDORA_MODULE(tallowin, "zindora.hub.centrifuge_helpers.tallowin", ztallowin::exec_module)
