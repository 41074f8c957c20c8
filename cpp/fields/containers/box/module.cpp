// zindora.fields.containers.box: BoxCard, a styled box around one card that
// can also be a link.
#include "../single_child.hpp"

namespace zbox {

using namespace zc;

// Documentation text handed to CardClass below for BoxCard; only the field list and the members
// added further down decide how the card behaves.
static const char* BOX_DOC =
    "\n"
    "    A card that wraps another card component with custom styling and optional\n"
    "    navigation. The front end renders it as a container around its child.\n"
    "\n"
    "    Attributes:\n"
    "        child (Card): Required. The main content of the box.\n"
    "        name (Optional[str]): Optional display name and identifier, used as the\n"
    "            component's identifier.\n"
    "        url (Optional[str]): The navigation target when the card is clicked. A\n"
    "            non-empty text triggers navigation, internal routing or external\n"
    "            browser navigation as the front end decides; None makes the card\n"
    "            not clickable.\n"
    "        sx (CSSProperties): Style object of the box; defaults to an empty one.\n"
    "\n"
    "    Usage:\n"
    "        Wrap any card to frame it with a style of its own, or to turn it into a\n"
    "        link, as in the following example.\n"
    "    ";

static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    // The field annotations below are strings such as "Optional[str]", which name what these
    // imports put into the module.
    import_names(m, "typing", {"Optional"});
    Ref card = card_base_class(m);

    CardClass cc("BoxCard", m, BOX_DOC);
    // Only child lacks a default; sx defaults through new_dict_default, the field helper for an
    // empty dict, rather than through default_value.
    cc.fields({
        {"child", "Card", required()},
        {"name", "Optional[str]", default_value(Py_None)},
        {"url", "Optional[str]", default_value(Py_None)},
        {"sx", "Optional[dict]", new_dict_default()},
    });
    // The tag "BoxCard" is fixed, so subclasses render as BoxCard; data gets name, url and sx, and
    // a box holding a TextCard shows as Box(TextCard(...)).
    zsingle::add_single_child_members(cc, "BoxCard", {{"name", "name"}, {"url", "url"}, {"sx", "sx"}}, "Box(");
    cc.build(card.get());
}

}  // namespace zbox

ZINDORA_MODULE(box, "zindora.fields.containers.box", zbox::exec_module)
