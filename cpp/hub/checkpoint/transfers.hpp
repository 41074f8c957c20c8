// What the checkpoint transfer modules share: putting their function into one
// of PretrainedCheckpoint's tables, keyed by the FileLocation it serves.
#pragma once
#include "zindora_core.hpp"

namespace zcheckpoint {

using namespace zc;

// `m` has imported PretrainedCheckpoint and FileLocation; `table` is
// "DOWNLOADERS" or "UPLOADERS", `location` a FileLocation member.
inline void register_transfer(PyObject* m, const char* table, const char* location, const char* function) {
    Ref checkpoint = attr(m, "PretrainedCheckpoint");
    Ref where = attr(attr(m, "FileLocation").get(), location);
    Ref registry = attr(checkpoint.get(), table);
    check(PyObject_SetItem(registry.get(), where.get(), attr(m, function).get()));
}

}  // namespace zcheckpoint
