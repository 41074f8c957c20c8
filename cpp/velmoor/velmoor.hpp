// Shared declarations of the web application module.
//
// Each source file defines some members of `Web` (or module-level names) and
// registers them with ZV_MEMBER / ZV_MODULE_ITEM and an order number; the
// module's exec function creates them in that order, which is the class-body
// order of `Web` and the definition order of the module.
#pragma once
#include <initializer_list>

#include "zindora_core.hpp"

namespace zv {

// A member's body may keep the `module` pointer it was defined with: every
// native function holds its defining module. Python objects a body needs
// beyond that go in the function's closure (zc::FunctionInfo::closure).
using DefineMember = void (*)(zc::ClassBuilder& web, PyObject* module);
using DefineModuleItem = void (*)(PyObject* module);

struct MemberRegistration {
    MemberRegistration(int order, DefineMember fn);
};
struct ModuleItemRegistration {
    ModuleItemRegistration(int order, DefineModuleItem fn);
};

// Module attribute (imported or defined name) of zindora.velmoor.
zc::Ref module_attr(PyObject* module, const char* name);

// Writes the texts of `parts` to sys.stderr / sys.stdout as print() does
// (one space between parts, newline at the end), using whichever stream
// object is in force at the time of the call.
void print_err(std::initializer_list<PyObject*> parts);
void print_out(std::initializer_list<PyObject*> parts);

// Sign-in tokens (token.cpp).
//
// The default subject function `centrifuge_sub_fn_impl(cookies: dict) -> str`,
// a new function object per call; the constructor stores it as
// `centrifuge_sub_fn` when none is given.
zc::Ref make_centrifuge_sub_fn(PyObject* module);
// The asynchronous route handler `get_centrifuge_token(request: Request)` bound
// to the application `web`: route registration (`add_endpoints`, same shared
// library) calls this and registers the result for GET
// "/api/centrifuge/gen_token". The handler reads `cookie_keys`,
// `centrifuge_sub_fn` and `centrifuge_hmac_secret` from `web` on every request.
// From Python the same builder is the private module function
// `_make_centrifuge_token_handler(web)`.
zc::Ref make_centrifuge_token_handler(PyObject* web, PyObject* module);

// Has the Socket.IO `server` answer a malformed packet with one line in its
// Engine.IO log and the end of the connection that sent it
// (malformed_packets.cpp).
void close_on_malformed_packets(PyObject* server, PyObject* module);

}  // namespace zv

#define ZV_CONCAT2(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT2(a, b)
// Class-body position of a member of Web: 3 = __init__ ... 31 = compile.
#define ZV_MEMBER(order, fn) static ::zv::MemberRegistration ZV_CONCAT(zv_member_, __LINE__)(order, fn)
// Definition position of a module-level name: 1 = _is_upload_file_type,
// 2 = form2dict, 3 = AggregationRuleType, 4 = FormParsingOptions,
// 5 = STATIC_ARCHIVE_URL and STATIC_ARCHIVE_SHA256 (front-end archive),
// 6 = _make_centrifuge_token_handler.
#define ZV_MODULE_ITEM(order, fn) static ::zv::ModuleItemRegistration ZV_CONCAT(zv_item_, __LINE__)(order, fn)
