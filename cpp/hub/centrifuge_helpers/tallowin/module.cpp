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
// "None", as the front end subscribes to it).
// `module` is this module: PublishRequest is looked up there at each call.
static Task emit(Ref module, Args a) {
    // Joined as text, so any name the caller can hold (lone surrogates too) passes.
    Ref target = Ref::steal(PyObject_Str(a[3]));
    Ref channel = Ref::steal(PyUnicode_Concat(a[1], str("_").get()));
    channel = Ref::steal(PyUnicode_Concat(channel.get(), target.get()));
    Ref publish_request = attr(module.get(), "PublishRequest");
    Ref request = call(publish_request.get(), {}, {{"channel", channel.get()}, {"data", a[2]}});
    Ref cio = attr(a[0], "cio");
    Ref pending = call_method(cio.get(), "publish", {request.get()});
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
                    [module = Ref::borrow(m)](Args a) { return emit(module, std::move(a)); });
    Ref cls = cb.build({(PyObject*)&PyBaseObject_Type});
    check(PyModule_AddObjectRef(m, "SIOLikeWrapper", cls.get()));
}

}  // namespace ztallowin

ZINDORA_MODULE(tallowin, "zindora.hub.centrifuge_helpers.tallowin", ztallowin::exec_module)
