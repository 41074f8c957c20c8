// Shared declarations of the card module.
#pragma once
#include "zindora_core.hpp"

namespace zcard {

void define_card_compilation(PyObject* module);  // CardCompilation
void define_constants(PyObject* module);         // TCard, BASE_OPENAI_MODEL, NOT_AGENTIC_FIELDS
void define_card(PyObject* module);              // Card
void define_input_card(PyObject* module);        // InputCard
void define_qexcompile(PyObject* module);        // qexcompile (compilation.cpp)

// A name of the card module's namespace (its imports, classes, constants).
zc::Ref module_attr(const char* name);
// Parameters of a Card method: `self`, then `rest`.
zc::Params card_method(const char* name, std::vector<zc::Param> rest, const char* ret);

// Members of Card defined in their own files, added at their class-body places.
void add_as_agent(zc::ClassBuilder& cb);        // as_agent (agents.cpp)
void add_encode_field(zc::ClassBuilder& cb);    // _encode_field (record_defaults.cpp)
void add_patch_methods(zc::ClassBuilder& cb);   // diff, apply_patch (compilation.cpp)
void add_as_event_tools(zc::ClassBuilder& cb);  // as_event_tools (agents.cpp)
void add_debug(zc::ClassBuilder& cb);           // debug (debug.cpp)

}  // namespace zcard
