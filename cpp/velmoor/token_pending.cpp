// TEMPORARY until the token handler lands from wip-web.
#include "velmoor.hpp"
namespace zv {
zc::Ref make_centrifuge_token_handler(PyObject*, PyObject*) { zc::raise(PyExc_NotImplementedError, "token handler pending"); }
}
