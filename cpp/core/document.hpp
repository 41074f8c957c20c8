// Card content documents built natively.
//
// A card's "data" is what dataclasses-json's `to_dict()` answers. For the
// standard conversion the same dictionary is built here from a plan per
// class (field order, output keys, what each value needs), cached and
// dropped when the class changes. Whatever the plan cannot prove identical
// goes through dataclasses-json itself, for that object only. The line:
//
// native (same result, proven by reading dataclasses-json >= 0.6.7):
//   * records (dataclasses) whose class configuration holds at most a
//     letter case, that letter case being camelCase or none, whose fields
//     carry no dataclasses-json metadata, and whose field values are plain
//     attributes (no property or other computing descriptor);
//   * exact dict, list, tuple, set and frozenset (new containers, in the
//     order iteration gives);
//   * exact str, int, float, bool, None, bytes, complex and enum members
//     with the standard `__deepcopy__` (copying answers the object itself);
//   * any other value that is neither a record, a mapping nor a collection:
//     `copy.deepcopy(value)`, as dataclasses-json does.
// through dataclasses-json (`_asdict(value)` for a nested value, the card's
// own `to_dict()` at the top):
//   * a card whose `to_dict` is not the library's (overridden on the class
//     or the instance), or whose `__class__` is not its type;
//   * a record holding its own `dataclass_json_config` or
//     `__dataclass_fields__` (the library reads both through the instance);
//   * classes with undefined-parameter handling, another letter case, or
//     encoders, field names or exclusion in field metadata;
//   * subclasses of dict, list, tuple and the like, other mappings and
//     collections, class objects, and objects that fake their `__class__`;
//   * everything, while dataclasses-json's global configuration holds
//     encoders, decoders or marshmallow fields;
//   * a tree deeper than a quarter of the recursion limit, or deeper than
//     the interpreter's own recursion guard lets the walk go (so a cycle
//     fails exactly as it does in the library). This is decided before any
//     code of the caller's runs (a copy, a conversion, a key's hash), so
//     that code runs once, in the library.
// A plan is kept per class while the class's version tag and everything it
// read outside the class are unchanged: the fields table and each field's
// slots and metadata, the class configuration's entries, and (for values
// that are not records) the ABC registry.
#pragma once
#include "ref.hpp"

namespace zc {

// {"card": <type tag>, "data": <the card's to_dict()>}: the tag is the name
// of the nearest class in the card's method resolution order that was itself
// made a dataclass; StopIteration when there is none.
Ref card_document(PyObject* card);

// What `card.to_dict()` answers.
Ref record_conversion(PyObject* card);

// True when FastAPI's `jsonable_encoder` would hand `o` to json.dumps as an
// equal structure that encodes to the same bytes: exact dict (text keys not
// starting with "_sa"), list, tuple, str, int, float, bool and None.
bool is_plain_json(PyObject* o);

}  // namespace zc
