// Card compilation and JSON Patch: Card.diff, Card.apply_patch, qexcompile.
#include "card.hpp"

namespace zcard {

using namespace zc;

void add_patch_methods(ClassBuilder&) {}
void define_qexcompile(PyObject*) {}

}  // namespace zcard
