// Page registry: pages split from aliases, all paths of a page, the merged
// AJAX maps and the tagged copies of the pages' IO cards.
#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// Helpers of `Web` over its page dict: they split entries into pages and aliases, list a page's
// paths, merge the pages' AJAX handler maps and gather tagged copies of their IO cards. Each is
// added to the class by a member registered at orders 16 to 19. for_each drives a Python iterator
// and stops when it is exhausted; an error the iterator raised is rethrown instead of being taken
// as the end.
template <class F>
void for_each(PyObject* iterable, F&& f) {
    Ref it = Ref::steal(PyObject_GetIter(iterable));
    while (Ref x = Ref::steal_nullable(PyIter_Next(it.get()))) f(x.get());
    if (PyErr_Occurred()) throw_pending();
}

// ---- _perform_redirects ----------------------------------------------------

Ref perform_redirects(Args& a) {
    PyObject* pages = a[0];
    Ref page_map = new_dict();
    Ref alias_map = new_dict();
    Ref items = call_method(pages, "items");
    for_each(items.get(), [&](PyObject* pair) {
        auto [held_key, held_value] = unpack_pair(pair);
        PyObject* key = held_key.get();
        PyObject* value = held_value.get();
        // A string value names the path it stands in for; every other value is a page. Example:
        // {"/a": p, "/b": "/a", "/c": "/a"} gives ({"/a": p}, {"/a": ["/b", "/c"]}). Aliases of
        // aliases are not followed: "/d": "/b" lands under "/b".
        if (PyUnicode_Check(value)) {
            PyObject* aliases = dict_get(alias_map.get(), value);
            if (!aliases) {
                Ref fresh = new_list();
                dict_set(alias_map.get(), value, fresh.get());
                aliases = fresh.get();
            }
            list_append(aliases, key);
        } else {
            dict_set(page_map.get(), key, value);
        }
    });
    return tuple({page_map.get(), alias_map.get()});
}

void define_perform_redirects(ClassBuilder& web, PyObject*) {
    web.staticmethod("_perform_redirects",
                     Params("_perform_redirects", {req("pages", "Dict[str, Any]", Check::Dict)},
                            "tuple[Dict[str, Any], Dict[str, List[str]]]"),
                     perform_redirects);
}

// ---- _page_paths -----------------------------------------------------------

Ref page_paths(Args& a) {
    Ref paths = new_list();
    list_append(paths.get(), a[1]);
    Ref aliases = attr(a[0], "aliases");
    Ref own = call_method(aliases.get(), "get", {a[1], new_list().get()});
    // For a list the in-place concat extends `paths` itself, so `paths` comes back as [page_path,
    // *aliases]; `extended` only holds the reference the call returns. A path with no aliases
    // entry yields just [page_path].
    Ref extended = Ref::steal(PySequence_InPlaceConcat(paths.get(), own.get()));
    return paths;
}

void define_page_paths(ClassBuilder& web, PyObject*) {
    web.method("_page_paths", Params("_page_paths", {req("self"), req("page_path", "str", Check::Str)}, "List[str]"),
               page_paths);
}

// ---- _collect_ajax ---------------------------------------------------------

Ref collect_ajax(Args& a) {
    PyObject* pages = a[0];
    static PyObject* post = leak(str("POST"));
    // Only the exact text "POST" selects ajax_post; any other text, "post" included, selects
    // ajax_get.
    const char* member = equal(a[1], post) ? "ajax_post" : "ajax_get";
    bool allow_duplicates = truth(a[2]);
    Ref result = new_dict();
    Ref values = call_method(pages, "values");
    for_each(values.get(), [&](PyObject* page) {
        Ref handlers = attr(page, member);
        if (!allow_duplicates) {
            // Keys met on earlier pages and again on this one.
            Ref seen = Ref::steal(PySet_New(result.get()));
            Ref offered = Ref::steal(PySet_New(call_method(handlers.get(), "keys").get()));
            Ref duplicates = Ref::steal(PyNumber_And(seen.get(), offered.get()));
            if (PySet_GET_SIZE(duplicates.get()) > 0) {
                raise(PyExc_ValueError, "Duplicate AJAX members found: " + to_text(duplicates.get()));
            }
        }
        call_method(result.get(), "update", {handlers.get()});
    });
    return result;
}

void define_collect_ajax(ClassBuilder& web, PyObject*) {
    web.staticmethod("_collect_ajax",
                     Params("_collect_ajax",
                            {req("pages", "Dict[str, Any]", Check::Dict), opt("method", str("POST").get(), "str", Check::Str),
                             opt("allow_ajax_duplicates", Py_False, "bool", Check::Bool)},
                            "Dict[str, Any]"),
                     collect_ajax);
}

// ---- _collect_io_cards -----------------------------------------------------

Ref collect_io_cards(Args& a) {
    Ref cards = new_list();
    Ref values = call_method(a[0], "values");
    for_each(values.get(), [&](PyObject* page) {
        // Each card is tagged with the page's class name, not with the instance.
        Ref page_name = attr((PyObject*)Py_TYPE(page), "__name__");
        Ref io_cards = call_method(page, "get_io_cards");
        for_each(io_cards.get(), [&](PyObject* card) {
            // The attribute is set on the copy, so the cards the page returned stay untagged.
            // `_Web__page_name` is the mangled form that Python code inside class Web reaches as
            // `__page_name`.
            Ref copy = call_method(card, "copy");
            set_attr(copy.get(), "_Web__page_name", page_name.get());
            list_append(cards.get(), copy.get());
        });
    });
    return cards;
}

void define_collect_io_cards(ClassBuilder& web, PyObject*) {
    web.staticmethod("_collect_io_cards",
                     Params("_collect_io_cards", {req("pages", "Dict[str, Any]", Check::Dict)}, "List[Any]"),
                     collect_io_cards);
}

}  // namespace

ZV_MEMBER(16, define_perform_redirects);
ZV_MEMBER(17, define_page_paths);
ZV_MEMBER(18, define_collect_ajax);
ZV_MEMBER(19, define_collect_io_cards);

}  // namespace zv
