// Card compilation and JSON Patch: Card.diff, Card.apply_patch, qexcompile.
#include <memory>

#include "card.hpp"

namespace zcard {

using namespace zc;

namespace {

// jsonpatch is needed only by these operations, so it is imported when one runs.
Ref jsonpatch() { return import("jsonpatch"); }

Ref diff(Args& a) {
    Ref jp = jsonpatch();
    Ref mine = call_method(a[0], "generate");
    Ref theirs = call_method(a[1], "generate");
    return call_method(jp.get(), "make_patch", {mine.get(), theirs.get()});
}

Ref apply_patch(Args& a) {
    Ref jp = jsonpatch();
    Ref doc = call_method(a[0], "generate");
    return call_method(jp.get(), "apply_patch", {doc.get(), a[1]});
}

// {"card": "CompiledCard", "data": {"name": name, "patch": <operations>}}.
Ref compiled_document(PyObject* jp, PyObject* name, PyObject* base, PyObject* full) {
    Ref patch = call_method(jp, "make_patch", {base, full});
    Ref operations = attr(patch.get(), "patch");
    Ref data = new_dict();
    dict_set(data.get(), "name", name);
    dict_set(data.get(), "patch", operations.get());
    Ref doc = new_dict();
    dict_set(doc.get(), "card", str("CompiledCard").get());
    dict_set(doc.get(), "data", data.get());
    return doc;
}

// What a compiled generate needs: (jsonpatch, class name, base content, old
// generate). It lives in the function's own __dict__, which the function shows
// to the cyclic GC: the old generate can refer back to the class (a `super()`
// cell), and the class holds the new generate.
const char* STATE_KEY = "__compiled_state__";

Ref compiled_generate(PyObject* jp, PyObject* name, PyObject* base, PyObject* old) {
    // The body runs only while the function lives: it owns the body.
    auto self_fn = std::make_shared<PyObject*>(nullptr);
    FunctionInfo info;
    info.name = "generate";
    info.qualname = "qexcompile.<locals>.generate";
    info.module = nullptr;
    Ref fn = make_function(info, Params("generate", {req("self")}), [self_fn](Args& a) -> Ref {
        Ref ns = attr(*self_fn, "__dict__");
        PyObject* state = PyDict_Check(ns.get()) ? dict_get(ns.get(), cached_name(STATE_KEY)) : nullptr;
        if (!state || !PyTuple_CheckExact(state) || PyTuple_GET_SIZE(state) != 4)
            raise(PyExc_RuntimeError, "compiled generate has lost its base content");
        Ref held = Ref::borrow(state);  // the dict entry may be replaced while we run
        Ref full = call(PyTuple_GET_ITEM(held.get(), 3), {a[0]});
        return compiled_document(PyTuple_GET_ITEM(held.get(), 0), PyTuple_GET_ITEM(held.get(), 1),
                                 PyTuple_GET_ITEM(held.get(), 2), full.get());
    });
    *self_fn = fn.get();
    Ref decorator = call(module_attr("wraps").get(), {old});
    Ref wrapped = call(decorator.get(), {fn.get()});
    // wraps copies the old function's __dict__ (a compiled parent's state
    // included); ours goes in after it.
    Ref state = tuple({jp, name, base, old});
    Ref ns = attr(fn.get(), "__dict__");
    dict_set(ns.get(), STATE_KEY, state.get());
    return fn;
}

// Exactly (self, name), by parameter name.
bool takes_only_name(PyObject* card_type) {
    Ref init = attr(card_type, "__init__");
    Ref sig = call_method(module_attr("inspect").get(), "signature", {init.get()});
    Ref params = to_list(call_method(attr(sig.get(), "parameters").get(), "values").get());
    if (PyList_GET_SIZE(params.get()) != 2) return false;
    Ref first = attr(PyList_GET_ITEM(params.get(), 0), "name");
    Ref second = attr(PyList_GET_ITEM(params.get(), 1), "name");
    return equal(first.get(), str("self").get()) && equal(second.get(), str("name").get());
}

Ref qexcompile(Args& a) {
    PyObject* card_type = a[0];
    Ref jp = jsonpatch();
    Ref custom = call_method(module_attr("Card").get(), "is_custom_card_type", {card_type});
    if (!truth(custom.get())) raise(PyExc_RuntimeError, "Compilation can be applied only for custom cards");
    Ref name = attr(card_type, "__name__");
    if (!takes_only_name(card_type))
        raise(PyExc_RuntimeError, "Custom card must have no initial arguments except 'name'");

    Ref base;
    {
        Ref uuid4 = call_method(module_attr("uuid").get(), "uuid4");
        Ref random_name = attr(uuid4.get(), "hex");
        Ref instance = call(card_type, {}, {{"name", random_name.get()}});
        base = call_method(instance.get(), "generate");
    }
    Ref old = attr(card_type, "generate");
    Ref generate = compiled_generate(jp.get(), name.get(), base.get(), old.get());
    Ref record = call(module_attr("CardCompilation").get(), {}, {{"name", name.get()}, {"content", base.get()}});
    set_attr(card_type, "generate", generate.get());
    set_attr(card_type, "compiled", record.get());
    return Ref::borrow(card_type);
}

}  // namespace

void add_patch_methods(ClassBuilder& cb) {
    cb.method("diff", card_method("diff", {req("other", "'Card'")}, "Any"), diff);
    cb.method("apply_patch", card_method("apply_patch", {req("patch", "Any")}, "Any"), apply_patch);
}

// What help(qexcompile) and an editor show: which classes it takes, and why others fail.
constexpr char QEXCOMPILE_DOC[] =
    "Compile a custom card class: every instance then generates a JSON Patch\n"
    "against one base document, computed now from an instance named by a random\n"
    "hex id, instead of its full content document.\n"
    "\n"
    "The class qualifies when the next class in its method resolution order is a\n"
    "concrete card class (a card record: a dataclass card such as HTMLEmbedCard,\n"
    "or one of your own) and its __init__ takes exactly (self, name):\n"
    "\n"
    "    @qexcompile\n"
    "    class Banner(HTMLEmbedCard):\n"
    "        def __init__(self, name): super().__init__(name, \"<p>Welcome!</p>\")\n"
    "\n"
    "A record class derived from Card itself raises RuntimeError \"Compilation can\n"
    "be applied only for custom cards\"; a constructor with other parameters (a\n"
    "dataclass subclass of a concrete card takes all of its parent's fields)\n"
    "raises RuntimeError \"Custom card must have no initial arguments except\n"
    "'name'\". Returns the class itself, with a new generate and its base\n"
    "document as the CardCompilation record `compiled`.";

void define_qexcompile(PyObject* m) {
    add_function(m, "qexcompile", Params("qexcompile", {req("card_type", "Type[TCard]")}, "Type[TCard]"), qexcompile,
                 QEXCOMPILE_DOC);
}

}  // namespace zcard
