// zindora.code.gen: input-card source files from JSON Schema entries.
#pragma once
#include "zindora_core.hpp"

namespace zgen {

using namespace zc;

// A module global looked up at call time, as Python code would (so a
// replaced global is the one used); NameError when absent.
Ref global(PyObject* module, const char* name);

// "".join(parts) for text objects.
Ref join(std::initializer_list<PyObject*> parts);

// s.startswith(prefix), for text and for whatever answers startswith.
bool starts(PyObject* s, PyObject* prefix);

// The rewriting functions, callable from C++.
Ref build_header(PyObject* card_name);
Ref camel_to_snake(PyObject* text);
Ref snake_to_camel(PyObject* text);
Ref format_class(PyObject* module, PyObject* class_name, PyObject* class_content, PyObject* card_name);
Ref process_classes(PyObject* module, PyObject* content, PyObject* card_name);
// The header with what the classes need of the generator's imports from
// typing and datetime added to its own import lines: the names they use,
// aliases kept as the generator wrote them.
Ref complete_header(PyObject* header, PyObject* content, PyObject* classes);

void add_rewriting(PyObject* m);
void add_driver(PyObject* m);

}  // namespace zgen
