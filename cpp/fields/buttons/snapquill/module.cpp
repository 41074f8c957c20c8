// zindora.fields.buttons.snapquill: ClipboardButtonCard, a button that copies
// a text to the clipboard in the browser. A record of fields only: its
// document is the one every plain card writes. The class text is what an
// agent built from the class is instructed with, so it describes each field.
#include "zindora_core.hpp"

namespace zsnapquill {

using namespace zc;

// Raw string, so its leading newline and indentation are part of the text. Each attribute entry
// describes a field declared in exec_module below, so a field added, renamed or given a new
// default needs its entry changed to match.
static const char* const DOC = R"(
    Represents a UI card displaying a button that copies a value to the clipboard.
    Typically rendered in the frontend as an interactive 'Copy' card.
    The frontend consumes these fields to control the card's appearance,
    content, and clipboard functionality.

    Attributes:
        name (str):
            Unique identifier for the card or button. Required.
            Used in the frontend to bind the button and for identification.

        title (str):
            Main label displayed on the card or button. Required.
            Rendered as the visible caption or prompt on the card.

        value (Optional[str]):
            Text copied to the clipboard when the button is clicked. Optional, defaults to None (no value copied).
            When empty or None, the copy action is disabled or has no effect.

        icon_url (Optional[str]):
            URL of the icon image displayed on the button. Optional.
            No icon is rendered when None or not provided.

        icon_position (Literal["start", "end"]):
            Placement of the icon relative to the button text.
            Accepts "start" (icon before text) or "end" (icon after text). Defaults to "start".

        sx (CSSProperties):
            Optional dictionary of CSS style properties applied to the card or button.
            Customizes its appearance (e.g. width, colors, border radius).
            Defaults to an empty style with no overrides.

    Example:
        >>> card = ClipboardButtonCard(
        ...     name="walletId",
        ...     title="Copy Wallet ID",
        ...     value="0x3f5C...9aB2",
        ...     icon_url="https://cdn.jsdelivr.net/npm/lucide-static@0.460.0/icons/copy.svg",
        ...     icon_position="end",
        ...     sx={"maxWidth": "280px", "backgroundColor": "#f0f0f0"},
        ... )
    )";

// The imports come first because field annotations are given as text, such as "Optional[str]" and
// "CSSProperties", and those names must be found in this module.
static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Literal", "Optional"});
    import_names(m, "zindora.fields.style", {"CSSProperties"});
    Ref card = card_base_class(m);
    // Read back from the module, where import_names has just placed it, to serve as the style
    // field's factory.
    Ref css_properties = attr(m, "CSSProperties");

    // Fields keep the order of this list; name and title, which have no default, stay ahead of the
    // defaulted ones, since a dataclass rejects a field without a default after one with a
    // default.
    CardClass("ClipboardButtonCard", m, DOC)
        .fields({
            {"name", "str", required()},
            {"title", "str", required()},
            {"value", "Optional[str]", default_value(Py_None)},
            {"icon_url", "Optional[str]", default_value(Py_None)},
            {"icon_position", "Literal['start', 'end']", default_value(str("start").get())},
            {"sx", "CSSProperties", default_factory(css_properties.get())},
        })
        .build(card.get());
}

}  // namespace zsnapquill

// Registers the module under its dotted name, with exec_module as the step run when it is
// executed.
ZINDORA_MODULE(snapquill, "zindora.fields.buttons.snapquill", zsnapquill::exec_module)
