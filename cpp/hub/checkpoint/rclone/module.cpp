// zindora.hub.checkpoint.rclone: uploads a checkpoint file to the "gdrive:"
// remote of rclone and answers the drive's file id from its share link.
// rclone is always started with an argument list (no shell) and "--" before
// the paths, so no file or folder name can change what a command does.
#include "../transfers.hpp"
#include "zindora_core.hpp"

namespace zrclone {

using namespace zc;

static const char REMOTE[] = "gdrive:";
static const char LINK_PATTERN[] = "https://drive.google.com/open?id={}";
static const char INSTALL_MESSAGE[] =
    "Install rclone: \n"
    "                        curl https://rclone.org/install.sh | sudo bash\n"
    "                        rclone config\n"
    "                    ";
static const char HOST_FILE_DOC[] =
    "curl https://rclone.org/install.sh | sudo bash\n"
    "rclone config";

static Ref global(PyObject* module, const char* name) {
    PyObject* v = PyDict_GetItemWithError(PyModule_GetDict(module), cached_name(name));
    if (v) return Ref::borrow(v);
    if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    throw_pending();
}

// Raises `type(message)` while `context` is being handled, as a raise inside
// an except clause would.
[[noreturn]] static void raise_in_context(PyObject* type, PyObject* message, const PyError& context) {
    Ref exc = call(type, {message});
    PyException_SetContext(exc.get(), Ref::borrow(context.value()).release());
    throw PyError(exc);
}

static Ref command(std::initializer_list<PyObject*> words) {
    Ref cmd = new_list();
    for (PyObject* w : words) list_append(cmd.get(), w);
    return cmd;
}

static Ref decoded(PyObject* output) {
    Ref utf8_name = str("utf-8");
    Ref text = call_method(output, "decode", {utf8_name.get()});
    return call_method(text.get(), "strip");
}

// rclone reads "name:rest" as a path on the remote "name"; a relative local
// path whose first component holds a colon is given as "./..." instead.
static Ref local_argument(PyObject* path_text) {
    Ref slash = str("/"), colon = str(":");
    if (PyUnicode_GET_LENGTH(path_text) == 0 || PyUnicode_READ_CHAR(path_text, 0) == '/') return Ref::borrow(path_text);
    Ref first = Ref::steal(PySequence_GetItem(call_method(path_text, "partition", {slash.get()}).get(), 0));
    if (!contains(first.get(), colon.get())) return Ref::borrow(path_text);
    Ref dot_slash = str("./");
    return Ref::steal(PyUnicode_Concat(dot_slash.get(), path_text));
}

static Ref host_file(PyObject* module, Args& a) {
    PyObject* cached_path = a[0];
    PyObject* folder_name = a[1];
    Ref subprocess = global(module, "subprocess");
    Ref os = global(module, "os");
    Ref rclone = str("rclone");

    Ref listing;
    try {
        Ref listremotes = str("listremotes");
        Ref out = call(attr(subprocess.get(), "check_output").get(), {command({rclone.get(), listremotes.get()}).get()});
        listing = decoded(out.get());
    } catch (PyError& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise_in_context(PyExc_RuntimeError, str(INSTALL_MESSAGE).get(), e);
    }
    Ref remote = str(REMOTE);
    if (!contains(listing.get(), remote.get())) raise(PyExc_RuntimeError, "Configurate rclone:rclone config");

    Ref filename = call(attr(attr(os.get(), "path").get(), "basename").get(), {cached_path});
    Ref remote_folder = Ref::steal(PyUnicode_Concat(remote.get(), folder_name));

    // The copy must succeed: a failed one would otherwise answer the link
    // of an older file of the same name.
    Ref local = local_argument(Ref::steal(PyObject_Str(cached_path)).get());
    Ref copy = str("copy"), progress = str("-P"), end_of_options = str("--");
    Ref copy_cmd = command({rclone.get(), copy.get(), progress.get(), end_of_options.get(), local.get(), remote_folder.get()});
    call(attr(subprocess.get(), "run").get(), {copy_cmd.get()}, {{"check", Py_True}});

    Ref slash = str("/");
    Ref remote_file = Ref::steal(PyUnicode_Concat(Ref::steal(PyUnicode_Concat(remote_folder.get(), slash.get())).get(), filename.get()));
    Ref link_word = str("link");
    Ref out = call(attr(subprocess.get(), "check_output").get(),
                   {command({rclone.get(), link_word.get(), end_of_options.get(), remote_file.get()}).get()});
    Ref link = decoded(out.get());

    Ref bad = Ref::steal(PyUnicode_Concat(str("url has bad format: ").get(), link.get()));
    Ref pattern = str(LINK_PATTERN);
    Ref result = call(global(module, "parse").get(), {pattern.get(), link.get()});
    if (result.get() == Py_None) throw PyError(call(PyExc_RuntimeError, {bad.get()}));
    try {
        Ref fixed = attr(result.get(), "fixed");
        return Ref::steal(PySequence_GetItem(fixed.get(), 0));
    } catch (PyError& e) {
        if (!e.matches(PyExc_Exception)) throw;
        raise_in_context(PyExc_RuntimeError, bad.get(), e);
    }
}

static void exec_module(PyObject* m) {
    import_module_into(m, "os");
    import_module_into(m, "subprocess");
    import_names(m, "parse", {"parse"});
    import_names(m, "zindora.hub.checkpoint.pretrained_checkpoint", {"FileLocation", "PretrainedCheckpoint"});

    Ref default_folder = str("host_models");
    add_function(m, "host_file",
                 Params("host_file", {req("cached_path"), opt("folder_name", default_folder.get(), "str", Check::Str)}),
                 [](Args& a) { return host_file(require_module(), a); }, HOST_FILE_DOC);

    zcheckpoint::register_transfer(m, "UPLOADERS", "RCLONE", "host_file");
}

}  // namespace zrclone

ZINDORA_MODULE(rclone, "zindora.hub.checkpoint.rclone", zrclone::exec_module)
