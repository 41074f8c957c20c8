// handle_gen: one input-card source file per schema entry, written by the
// external data-model generator and then rewritten into card classes.
#include "gen.hpp"

namespace zgen {

static void print(std::initializer_list<PyObject*> parts) {
    Ref text = join(parts);
    Ref print_fn = import_attr("builtins", "print");
    call(print_fn.get(), {text.get()});
}

// File stem of a card name: every capital becomes "_" + its lower case,
// then the leading underscores go (MyCard -> my_card).
static Ref file_stem(PyObject* card) {
    std::u32string out;
    Py_ssize_t n = PyUnicode_GET_LENGTH(card);
    for (Py_ssize_t i = 0; i < n; i++) {
        Py_UCS4 ch = PyUnicode_READ_CHAR(card, i);
        if (!Py_UNICODE_ISUPPER(ch)) {
            out.push_back(ch);
            continue;
        }
        out.push_back('_');
        Ref one = Ref::steal(PyUnicode_FromOrdinal((int)ch));
        Ref lower = call_method(one.get(), "lower");
        for (Py_ssize_t j = 0; j < PyUnicode_GET_LENGTH(lower.get()); j++) out.push_back(PyUnicode_READ_CHAR(lower.get(), j));
    }
    size_t start = out.find_first_not_of(U'_');
    if (start == std::u32string::npos) start = out.size();
    return Ref::steal(PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, out.data() + start, (Py_ssize_t)(out.size() - start)));
}

// The card name becomes a class name and, through its stem, a file name in
// the output folder: only a Python identifier that is no keyword can be both
// (no separators, no "..", nothing that would not import).
static bool usable_card_name(PyObject* card) {
    if (!PyUnicode_Check(card)) return false;
    int ident = PyUnicode_IsIdentifier(card);
    if (ident < 0) throw_pending();
    if (!ident) return false;
    Ref iskeyword = import_attr("keyword", "iskeyword");
    return !truth(call(iskeyword.get(), {card}).get());
}

static Ref read_text(PyObject* path) {
    Ref open_fn = import_attr("builtins", "open");
    Ref f = call(open_fn.get(), {path});
    Ref content;
    zc::with_cleanup([&] { content = call_method(f.get(), "read"); }, [&] { call_method(f.get(), "close"); });
    return content;
}

static void write_text(PyObject* path, PyObject* text) {
    Ref open_fn = import_attr("builtins", "open");
    Ref mode = str("w");
    Ref f = call(open_fn.get(), {path, mode.get()});
    zc::with_cleanup([&] { call_method(f.get(), "write", {text}); }, [&] { call_method(f.get(), "close"); });
}

// ["poetry", "run"] inside a Poetry environment or project, else nothing.
static bool use_poetry(PyObject* module) {
    Ref os = global(module, "os");
    Ref environ = attr(os.get(), "environ");
    Ref key = str("POETRY_ACTIVE");
    if (truth(call_method(environ.get(), "get", {key.get()}).get())) return true;
    Ref lock = str("poetry.lock");
    return truth(call_method(attr(os.get(), "path").get(), "lexists", {lock.get()}).get());
}

static Ref command(PyObject* module, PyObject* schema_path, PyObject* output_path, PyObject* card) {
    Ref cmd = new_list();
    auto add = [&](PyObject* v) { list_append(cmd.get(), v); };
    auto add_text = [&](const char* s) { add(str(s).get()); };
    if (use_poetry(module)) {
        add_text("poetry");
        add_text("run");
    }
    add_text("datamodel-codegen");
    add_text("--input");
    add(schema_path);
    add_text("--output");
    add(output_path);
    for (const char* s : {"--use-default", "--field-constraints", "--target-python-version", "3.10",
                          "--output-model-type", "dataclasses.dataclass", "--input-file-type", "jsonschema",
                          "--class-name"})
        add_text(s);
    add(card);
    for (const char* s : {"--use-title-as-name", "--reuse-model", "--enum-field-as-literal", "all"}) add_text(s);
    return cmd;
}

// What to do when the first word of the command is no program on PATH.
static const char GENERATOR_MISSING[] =
    "datamodel-codegen was not found on PATH: install it with "
    "'pip install datamodel-code-generator' and make sure its command is on PATH";
static const char POETRY_MISSING[] =
    "poetry was not found on PATH: datamodel-codegen runs through 'poetry run' inside a Poetry "
    "project or environment; install Poetry and put it on PATH, or run outside the project";

// subprocess.run(cmd, capture_output=True, text=True). A command that cannot
// be started is still a FileNotFoundError, but one that says what to install
// (the error of the start is its cause).
static Ref run_generator(PyObject* run, PyObject* cmd) {
    // Taken before the call, which may change the list.
    Ref program = Ref::borrow(PyList_GET_ITEM(cmd, 0));
    Ref done;
    std::optional<PyError> failed = zc::attempt([&] {
        done = call(run, {cmd}, {{"capture_output", Py_True}, {"text", Py_True}});
    });
    if (!failed) return done;
    // Looked at outside the handler: the checks below run Python code.
    if (!failed->matches(PyExc_FileNotFoundError)) throw std::move(*failed);
    Ref missing = attr(failed->value(), "filename");
    if (!equal(missing.get(), program.get())) throw std::move(*failed);
    Ref poetry = str("poetry");
    Ref message = str(equal(program.get(), poetry.get()) ? POETRY_MISSING : GENERATOR_MISSING);
    Ref clear = call(PyExc_FileNotFoundError, {message.get()});
    PyException_SetCause(clear.get(), Ref::borrow(failed->value()).release());
    PyException_SetContext(clear.get(), Ref::borrow(failed->value()).release());
    throw PyError(clear);
}

// Generator run and rewrite for one entry whose schema file is written. The
// generator writes into a private folder inside the output folder; the
// finished file replaces `out_path` in one rename, so a failure leaves no
// half-made file there.
static void generate(PyObject* module, PyObject* out_dir, PyObject* stem, PyObject* out_path, PyObject* card,
                     PyObject* schema_path) {
    Ref os = global(module, "os");
    Ref tempfile = global(module, "tempfile");
    Ref dot = str("."), py = str(".py");
    Ref prefix = join({dot.get(), stem, dot.get()});
    Ref out_dir_text = Ref::steal(PyObject_Str(out_dir));
    Ref work_dir = call(attr(tempfile.get(), "mkdtemp").get(), {}, {{"prefix", prefix.get()}, {"dir", out_dir_text.get()}});
    zc::with_cleanup(
        [&] {
            Ref file_name = join({stem, py.get()});
            Ref work_path = call(attr(attr(os.get(), "path").get(), "join").get(), {work_dir.get(), file_name.get()});
            Ref cmd = command(module, schema_path, work_path.get(), card);
            Ref subprocess = global(module, "subprocess");
            Ref result = run_generator(attr(subprocess.get(), "run").get(), cmd.get());
            Ref status = attr(result.get(), "returncode");
            Ref zero = integer(0);
            int failed = PyObject_RichCompareBool(status.get(), zero.get(), Py_NE);
            if (failed < 0) throw_pending();
            if (failed) {
                Ref head = str("Error generating code for "), colon = str(":");
                print({head.get(), card, colon.get()});
                Ref err = attr(result.get(), "stderr");
                Ref print_fn = import_attr("builtins", "print");
                call(print_fn.get(), {err.get()});
                return;
            }
            Ref content = read_text(work_path.get());
            Ref header = call(global(module, "_build_header").get(), {card});
            Ref classes = call(global(module, "_process_classes").get(), {content.get(), card});
            header = complete_header(header.get(), content.get(), classes.get());
            Ref whole = Ref::steal(PyNumber_Add(header.get(), classes.get()));
            whole = call_method(whole.get(), "rstrip");
            Ref newline = str("\n");
            whole = Ref::steal(PyNumber_Add(whole.get(), newline.get()));
            write_text(work_path.get(), whole.get());
            call(attr(os.get(), "replace").get(), {work_path.get(), out_path});
            Ref head = str("Generated ");
            Ref out_text = Ref::steal(PyObject_Str(out_path));
            print({head.get(), out_text.get()});
        },
        [&] {
            Ref rmtree = import_attr("shutil", "rmtree");
            call(rmtree.get(), {work_dir.get()}, {{"ignore_errors", Py_True}});
        });
}

static void handle_entry(PyObject* module, PyObject* args, PyObject* out_dir, PyObject* entry) {
    Ref card_key = str("card"), unknown = str("UnknownCard"), data_key = str("data");
    Ref card = call_method(entry, "get", {card_key.get(), unknown.get()});
    Ref empty = new_dict();
    Ref data = call_method(entry, "get", {data_key.get(), empty.get()});
    if (!usable_card_name(card.get())) {
        // Not text: iterating it fails as it would for any name (None, numbers).
        if (!PyUnicode_Check(card.get())) Ref::steal(PyObject_GetIter(card.get()));
        Ref repr = Ref::steal(PyObject_Repr(card.get()));
        Ref head = str("Card name "), tail = str(" is not a valid Python identifier; skipped.");
        print({head.get(), repr.get(), tail.get()});
        return;
    }
    Ref stem = file_stem(card.get());
    Ref py = str(".py");
    Ref file_name = Ref::steal(PyNumber_Add(stem.get(), py.get()));
    Ref out_path = Ref::steal(PyNumber_TrueDivide(out_dir, file_name.get()));
    Ref os = global(module, "os");
    if (truth(call_method(attr(os.get(), "path").get(), "lexists", {out_path.get()}).get()) &&
        !truth(attr(args, "force").get())) {
        Ref head = str("File "), tail = str(" already exists. Use --force to overwrite.");
        Ref out_text = Ref::steal(PyObject_Str(out_path.get()));
        print({head.get(), out_text.get(), tail.get()});
        return;
    }

    Ref tempfile = global(module, "tempfile");
    Ref mode = str("w"), suffix = str(".json");
    Ref tmp = call(attr(tempfile.get(), "NamedTemporaryFile").get(), {},
                   {{"mode", mode.get()}, {"suffix", suffix.get()}, {"delete", Py_False}});
    Ref schema_path = attr(tmp.get(), "name");
    bool closed = false;
    zc::with_cleanup(
        [&] {
            Ref json = global(module, "json");
            call(attr(json.get(), "dump").get(), {data.get(), tmp.get()});
            closed = true;
            call_method(tmp.get(), "close");
            generate(module, out_dir, stem.get(), out_path.get(), card.get(), schema_path.get());
        },
        [&] {
            if (!closed) {
                closed = true;
                // The write already failed: that error is the one to report.
                Ref r = Ref::steal_nullable(PyObject_CallMethod(tmp.get(), "close", nullptr));
                if (!r) PyErr_Clear();
            }
            call(attr(os.get(), "unlink").get(), {schema_path.get()});
        });
}

static Ref handle_gen(PyObject* module, PyObject* args) {
    Ref schema_file = attr(args, "schema_file");
    Ref entries = call(global(module, "load_schema").get(), {schema_file.get()});
    Ref output_dir = attr(args, "output_dir");
    Ref out_dir = call(global(module, "Path").get(), {output_dir.get()});
    call_method(out_dir.get(), "mkdir", {}, {{"parents", Py_True}, {"exist_ok", Py_True}});
    Ref it = Ref::steal(PyObject_GetIter(entries.get()));
    while (Ref entry = Ref::steal_nullable(PyIter_Next(it.get()))) handle_entry(module, args, out_dir.get(), entry.get());
    if (PyErr_Occurred()) throw_pending();
    return none();
}

void add_driver(PyObject* m) {
    add_function(m, "handle_gen", Params("handle_gen", {req("args")}, "None"),
                 [](Args& a) { return handle_gen(require_module(), a[0]); });
}

}  // namespace zgen
