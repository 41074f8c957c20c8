// Card classes declare field types as annotation texts (the shipped card
// modules use `from __future__ import annotations`). An agent's record needs
// the types they name, read where each text was written.
#pragma once
#include "card.hpp"

namespace zcard {

// Evaluates annotation texts in the module of the class whose own annotations
// declare the field. Each module's globals are copied once per scope, so
// evaluation adds nothing (such as `__builtins__`) to them.
class AnnotationScopes {
public:
    // `code_cache` (a dict kept between calls) holds the compiled form of
    // every text evaluated: compiling, and rewriting its unions, is most of
    // the cost of reading a text.
    explicit AnnotationScopes(PyObject* code_cache);

    // The value of the annotation text of field `name` of `cls`, or null when
    // the text does not evaluate there.
    zc::Ref resolve(PyObject* cls, PyObject* name, PyObject* text);

private:
    zc::Ref scope_of(PyObject* module_name);
    zc::Ref evaluate(PyObject* text, PyObject* scope);

    zc::Ref compiled(PyObject* text);

    zc::Ref eval_, parse_, compile_, union_rewrite_, union_, code_cache_;
    zc::Ref copies_;  // module name -> copy of its globals
};

}  // namespace zcard
