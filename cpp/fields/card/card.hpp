// Shared declarations of the card module.
#pragma once
#include "zindora_core.hpp"

namespace zcard {

void define_card_compilation(PyObject* module);  // CardCompilation
void define_constants(PyObject* module);         // TCard, BASE_OPENAI_MODEL, NOT_AGENTIC_FIELDS
void define_card(PyObject* module);              // Card
void define_input_card(PyObject* module);        // InputCard

}  // namespace zcard
