// `from <module> import <name>` done inside an operation of the card module,
// relative to the card module's package like the statement would be.
#pragma once
#include "card.hpp"

namespace zcard {

// `level` 0 is an absolute import; 2 goes two package levels up from
// zindora.fields.card (to zindora). A module without the name fails with the
// ImportError the statement raises.
inline zc::Ref from_import(const char* module, const char* name, int level) {
    using namespace zc;
    // What the import system reads of the importing module's globals.
    Ref globals = new_dict();
    dict_set(globals.get(), "__name__", module_attr("__name__").get());
    dict_set(globals.get(), "__package__", module_attr("__package__").get());
    Ref fromlist = tuple({str(name).get()});
    Ref m = Ref::steal(PyImport_ImportModuleLevel(module, globals.get(), nullptr, fromlist.get(), level));
    Ref value = attr_or_null(m.get(), name);
    if (value) return value;
    Ref mod_name = attr_or_null(m.get(), "__name__");
    std::string text = std::string("cannot import name '") + name + "' from '" +
                       (mod_name && PyUnicode_Check(mod_name.get()) ? utf8(mod_name.get()) : std::string(module)) + "'";
    Ref path = attr_or_null(m.get(), "__file__");
    if (path && PyUnicode_Check(path.get())) text += " (" + utf8(path.get()) + ")";
    else text += " (unknown location)";
    Ref exc = call(PyExc_ImportError, {str(text).get()},
                   {{"name", mod_name ? mod_name.get() : Py_None}, {"path", path ? path.get() : Py_None}});
    PyErr_SetObject(PyExc_ImportError, exc.get());
    throw_pending();
}

}  // namespace zcard
