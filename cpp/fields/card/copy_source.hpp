// What the encoder of described defaults needs of the copies of one call.
#pragma once
#include "card.hpp"

namespace zcard {

struct CopySource : zc::ClosureState {
    // A class the schema library describes when it meets it.
    virtual bool described(PyObject* t) = 0;
    // The copy standing for `cls` in this call, made on first need.
    virtual zc::Ref copy_of(PyObject* cls) = 0;
};

// The encoder the copies' schema library uses for a value of a record type,
// called as (type, value, omit_none) with `copies` (made by wrap_closure
// around a CopySource) as its closure.
zc::Ref default_record_encoder(PyObject* copies);

}  // namespace zcard
