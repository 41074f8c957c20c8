// zindora.hub.checkpoint.cassomir: downloads checkpoint files shared as Mega
// links through the optional mega.py library.
#include "../transfers.hpp"
#include "zindora_core.hpp"

namespace zcassomir {

using namespace zc;

static Ref global_or_null(PyObject* module, const char* name) {
    PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(module), cached_name(name));
    if (!v && PyErr_Occurred()) throw_pending();
    return Ref::borrow(v);
}

// The file the library wrote into `work`: the path it answered when that is
// a file, else the one file the folder holds.
static Ref downloaded_file(PyObject* answered, PyObject* work) {
    Ref ospath = import("os.path");
    if (answered != Py_None && (PyUnicode_Check(answered) || PyObject_HasAttrString(answered, "__fspath__"))) {
        Ref answered_text = call(import_attr("os", "fspath").get(), {answered});
        if (truth(call_method(ospath.get(), "isfile", {answered_text.get()}).get())) return answered_text;
    }
    Ref names = call(import_attr("os", "listdir").get(), {work});
    Ref files = new_list();
    Ref it = Ref::steal(PyObject_GetIter(names.get()));
    while (Ref name = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref path = call_method(ospath.get(), "join", {work, name.get()});
        if (truth(call_method(ospath.get(), "isfile", {path.get()}).get())) list_append(files.get(), path.get());
    }
    if (PyErr_Occurred()) throw_pending();
    if (PyList_GET_SIZE(files.get()) != 1) raise(PyExc_RuntimeError, "The Mega download did not produce exactly one file");
    return Ref::borrow(PyList_GET_ITEM(files.get(), 0));
}

// The download goes into a private folder beside its destination and is
// moved into place only once complete, so a failed or partial download
// leaves nothing at `cached_path`. A destination that is an existing folder
// receives the file under its own name.
static Ref download_file(PyObject* module, Args& a) {
    PyObject* link = a[0];
    PyObject* cached_path = a[1];
    Ref mega_class = global_or_null(module, "Mega");
    if (!mega_class) raise(PyExc_RuntimeError, "Install mega.py!");
    Ref client = call(mega_class.get());
    Ref session = call_method(client.get(), "login");

    Ref ospath = import("os.path");
    bool into_folder = truth(call_method(ospath.get(), "isdir", {cached_path}).get());
    Ref folder = into_folder ? Ref::borrow(cached_path)
                             : call_method(ospath.get(), "dirname",
                                           {call_method(ospath.get(), "abspath", {cached_path}).get()});
    Ref prefix = str(".mega-download-");
    Ref work = call(import_attr("tempfile", "mkdtemp").get(), {}, {{"prefix", prefix.get()}, {"dir", folder.get()}});
    auto cleanup = [&] { call(import_attr("shutil", "rmtree").get(), {work.get()}, {{"ignore_errors", Py_True}}); };
    with_cleanup(
        [&] {
            Ref answered = call_method(session.get(), "download_url", {link}, {{"dest_path", work.get()}});
            Ref file = downloaded_file(answered.get(), work.get());
            Ref target = into_folder ? call_method(ospath.get(), "join",
                                                   {cached_path, call_method(ospath.get(), "basename", {file.get()}).get()})
                                     : Ref::borrow(cached_path);
            call(import_attr("os", "replace").get(), {file.get(), target.get()});
        },
        cleanup);
    return none();
}

static void exec_module(PyObject* m) {
    // mega.py is optional: without it the module still registers, and each
    // download says what to install.
    Ref mega = Ref::steal_nullable(PyImport_ImportModule("mega"));
    if (!mega) {
        if (!PyErr_ExceptionMatches(PyExc_ImportError)) throw_pending();
        PyErr_Clear();
    } else {
        Ref mega_class = attr_or_null(mega.get(), "Mega");
        if (mega_class) set_attr(m, "Mega", mega_class.get());
    }
    import_names(m, "zindora.hub.checkpoint.pretrained_checkpoint", {"FileLocation", "PretrainedCheckpoint"});

    add_function(m, "download_file",
                 Params("download_file", {req("cassomir"), req("cached_path"), opt("progress", Py_True)}, "None"),
                 [](Args& a) { return download_file(require_module(), a); });

    zcheckpoint::register_transfer(m, "DOWNLOADERS", "CASSOMIR", "download_file");
}

}  // namespace zcassomir

ZINDORA_MODULE(cassomir, "zindora.hub.checkpoint.cassomir", zcassomir::exec_module)
