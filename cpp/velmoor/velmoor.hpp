// Shared declarations of the web application module.
//
// Each source file defines some members of `Web` (or module-level names) and
// registers them with ZV_MEMBER / ZV_MODULE_ITEM and an order number; the
// module's exec function creates them in that order, which is the class-body
// order of `Web` and the definition order of the module.
#pragma once
#include "zindora_core.hpp"

namespace zv {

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

}  // namespace zv

#define ZV_CONCAT2(a, b) a##b
#define ZV_CONCAT(a, b) ZV_CONCAT2(a, b)
// Class-body position of a member of Web: 3 = __init__ ... 31 = compile.
#define ZV_MEMBER(order, fn) static ::zv::MemberRegistration ZV_CONCAT(zv_member_, __LINE__)(order, fn)
// Definition position of a module-level name: 1 = _is_upload_file_type,
// 2 = form2dict, 3 = AggregationRuleType, 4 = FormParsingOptions.
#define ZV_MODULE_ITEM(order, fn) static ::zv::ModuleItemRegistration ZV_CONCAT(zv_item_, __LINE__)(order, fn)
