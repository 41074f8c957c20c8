// The schema library writes a field's default into the schema through the
// described class's `_encode_field`, and the schema then goes out as JSON. A
// default that cannot be written fails deep inside either, naming neither
// the card nor the field: these checks write it the same way first.
#pragma once
#include <vector>

#include "sub_task_forms.hpp"

namespace zcard {

class DefaultWriting {
public:
    explicit DefaultWriting(PyObject* card_class);

    // Writes the default of `k` as the class `own` writes it (a record on
    // Card when null), then as JSON, and refuses the agent naming the field
    // when either fails. A default factory is run only when `factories` is
    // set. A class with a writer of its own (neither Card's nor the
    // library's) is left to it.
    void check(const KeptField& k, PyObject* own, bool factories);

private:
    zc::Ref writer(PyObject* own, bool cards);

    struct Writer {
        zc::Ref encoders, write;
        bool cards;
    };
    zc::Ref card_class_, card_, missing_, dumps_, card_writing_, library_writing_;
    std::vector<Writer> writers_;
};

}  // namespace zcard
