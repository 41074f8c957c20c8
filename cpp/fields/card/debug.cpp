// The one-card debug page: Card.debug.
#include "card.hpp"

namespace zcard {

using namespace zc;

void add_debug(ClassBuilder&) {}

}  // namespace zcard
