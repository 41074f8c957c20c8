// NumPy's `.item()` answers a bare count of units for a datetime64 finer than
// microseconds or outside the years 1 to 9999, where every other date and
// time cell becomes ISO 8601 text. Such values are written by NumPy itself.
#include "numpy_datetime.hpp"

#include <string>
#include <string_view>

namespace ztable {

using namespace zc;

namespace {

// The unit the text is written at. Units Python can hold are widened to the
// form `isoformat` gives the values it can hold (the day for date units, the
// second for hours and minutes, the microsecond for milliseconds), so a value
// reads the same on either side of the year 9999. Finer units keep their own
// digits. Widening never loses a digit.
const char* text_unit(std::string_view unit) {
    if (unit == "Y" || unit == "M" || unit == "W" || unit == "D") return "D";
    if (unit == "h" || unit == "m" || unit == "s") return "s";
    if (unit == "ms" || unit == "us") return "us";
    return nullptr;
}

// The unit name of a datetime64 value, empty when NumPy answers otherwise.
std::string unit_of(PyObject* np, PyObject* value) {
    Ref data = call_method(np, "datetime_data", {attr(value, "dtype").get()});
    if (!PyTuple_Check(data.get()) || PyTuple_GET_SIZE(data.get()) < 1) return {};
    PyObject* unit = PyTuple_GET_ITEM(data.get(), 0);
    return PyUnicode_Check(unit) ? utf8(unit) : std::string();
}

// NumPy writes a year before 1 BC with fewer than the four digits ISO 8601
// asks for ("-001-01-01").
void pad_negative_year(std::string& text) {
    if (text.empty() || text[0] != '-') return;
    std::size_t end = text.find('-', 1);
    if (end == std::string::npos || end - 1 >= 4) return;
    text.insert(1, 4 - (end - 1), '0');
}

}  // namespace

Ref numpy_datetime_text(PyObject* np, PyObject* value) {
    const char* unit = text_unit(unit_of(np, value));
    Ref text = unit ? call_method(np, "datetime_as_string", {value}, {{"unit", str(unit).get()}})
                    : call_method(np, "datetime_as_string", {value});
    // NumPy answers its own text type; the document holds plain text.
    if (!PyUnicode_Check(text.get())) text = Ref::steal(PyObject_Str(text.get()));
    std::string s = utf8(text.get());
    pad_negative_year(s);
    return str(s);
}

}  // namespace ztable
