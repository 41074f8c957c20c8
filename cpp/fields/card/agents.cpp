// Card agents and event tools: Card.as_agent, Card.as_event_tools.
#include "card.hpp"

namespace zcard {

using namespace zc;

void add_as_agent(ClassBuilder&) {}
void add_as_event_tools(ClassBuilder&) {}

}  // namespace zcard
