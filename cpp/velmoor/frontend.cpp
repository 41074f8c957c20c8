// The browser front end: fetching and unpacking the bundle when its folder
// is missing, and the named assets folders.
//
// The archive is code the server later renders as a template, so it is only
// unpacked when it matches the digest pinned beside its address, and only
// into a temporary folder beside the front-end folder; "build" is moved into
// place once extraction has completed, so a failed attempt never leaves a
// folder that would count as present.
#include <fstream>
#include <vector>

#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// Release asset "static.zip" of the front-end project, and the SHA-256 of
// that exact archive (scripts/make_frontend_archive.py rebuilds it from
// src/zindora/build). Both are module attributes, read on every download.
constexpr const char* ARCHIVE_URL =
    "https://github.com/zindora/zindora_frontend/releases/download/V2.0.6/static.zip";
constexpr const char* ARCHIVE_SHA256 = "3026f3e3e22fcf713909ed7988458bbc8d587fb7c6943437c2146452d90cb9f3";


Ref os_path(const char* fn, std::initializer_list<PyObject*> args) {
    static PyObject* path = leak(attr(attr(require_module(), "os").get(), "path"));
    return call(attr(path, fn).get(), args);
}

bool exists(PyObject* path) { return truth(os_path("exists", {path}).get()); }

Ref join(PyObject* dir, const char* name) { return os_path("join", {dir, str(name).get()}); }

std::string sha256_of_file(PyObject* path) {
    Ref hasher = call(attr(attr(require_module(), "hashlib").get(), "sha256").get());
    Ref update = attr(hasher.get(), "update");
    std::ifstream in(utf8(path), std::ios::binary);
    if (!in) raise(PyExc_OSError, "cannot read " + utf8(path));
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), (std::streamsize)buf.size());
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        call(update.get(), {Ref::steal(PyBytes_FromStringAndSize(buf.data(), n)).get()});
    }
    if (in.bad()) raise(PyExc_OSError, "cannot read " + utf8(path));
    return utf8(call_method(hasher.get(), "hexdigest").get());
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

// A member that would leave the extraction folder: an absolute name or one
// with a ".." component.
bool escapes(const std::string& name) {
    if (name.empty()) return false;
    if (name[0] == '/' || name[0] == '\\') return true;
    if (name.size() > 1 && name[1] == ':') return true;  // drive letter
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

Ref download_static_files(Args& a) {
    PyObject* self = a[0];
    Ref static_path = attr(self, "static_path");
    if (exists(static_path.get())) return none();

    Ref download = import_attr("zindora.hub.checkpoint", "url_download_file");
    // The folder that holds the front-end folder: the module directory.
    Ref cached_path = os_path("dirname", {static_path.get()});
    Ref zip_path = join(cached_path.get(), "static.zip");
    Ref url = attr(require_module(), "STATIC_ARCHIVE_URL");
    call(download.get(), {}, {{"url", url.get()}, {"cached_path", zip_path.get()}});

    std::string expected = lower(utf8(attr(require_module(), "STATIC_ARCHIVE_SHA256").get()));
    std::string got = sha256_of_file(zip_path.get());
    if (got != expected) {
        raise(PyExc_RuntimeError, "Front-end archive " + utf8(zip_path.get()) +
                                      " does not match the expected SHA-256 digest (expected " + expected +
                                      ", got " + got + "); it was not unpacked");
    }

    Ref archive = call(attr(attr(require_module(), "zipfile").get(), "ZipFile").get(), {zip_path.get()});
    with_cleanup(
        [&] {
            Ref names = call_method(archive.get(), "namelist");
            Ref it = Ref::steal(PyObject_GetIter(names.get()));
            while (Ref name = Ref::steal_nullable(PyIter_Next(it.get()))) {
                if (escapes(utf8(name.get()))) {
                    raise(PyExc_RuntimeError, "Front-end archive " + utf8(zip_path.get()) +
                                                  " has a member outside its folder: " + repr_text(name.get()) +
                                                  "; it was not unpacked");
                }
            }
            if (PyErr_Occurred()) throw_pending();

            Ref scratch = call(import_attr("tempfile", "mkdtemp").get(), {},
                               {{"prefix", str(".build-").get()}, {"dir", cached_path.get()}});
            with_cleanup(
                [&] {
                    call_method(archive.get(), "extractall", {scratch.get()});
                    Ref unpacked = join(scratch.get(), "build");
                    // Another process may have put the bundle in place meanwhile.
                    if (exists(unpacked.get()) && !exists(static_path.get())) {
                        call(attr(attr(require_module(), "os").get(), "replace").get(), {unpacked.get(), static_path.get()});
                    }
                },
                [&] {
                    call(import_attr("shutil", "rmtree").get(), {scratch.get()}, {{"ignore_errors", Py_True}});
                });
        },
        [&] { call_method(archive.get(), "close"); });

    call(attr(attr(require_module(), "os").get(), "remove").get(), {zip_path.get()});
    return none();
}

void define_archive_constants(PyObject* m) {
    check(PyModule_AddObjectRef(m, "STATIC_ARCHIVE_URL", str(ARCHIVE_URL).get()));
    check(PyModule_AddObjectRef(m, "STATIC_ARCHIVE_SHA256", str(ARCHIVE_SHA256).get()));
}

void define_download_static_files(ClassBuilder& web, PyObject*) {
    web.method("download_static_files", Params("download_static_files", {req("self")}, "None"),
               download_static_files);
}

// ---- add_assets_directory --------------------------------------------------

Ref add_assets_directory(Args& a) {
    Ref storage = attr(a[0], "storage");
    check(PyObject_SetItem(storage.get(), a[1], a[2]));
    return none();
}

void define_add_assets_directory(ClassBuilder& web, PyObject*) {
    web.method("add_assets_directory",
               Params("add_assets_directory",
                      {req("self"), req("storage_name", "str", Check::Str), req("assets_path", "str", Check::Str)},
                      "None"),
               add_assets_directory);
}

}  // namespace

ZV_MODULE_ITEM(5, define_archive_constants);
ZV_MEMBER(5, define_download_static_files);
ZV_MEMBER(6, define_add_assets_directory);

}  // namespace zv
