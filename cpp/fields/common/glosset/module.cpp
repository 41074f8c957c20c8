// zindora.fields.common.glosset: HTMLEmbedCard, markup shown as a card and
// replaceable from the server, and the page-code shorthands phtml, ptext
// and plink. The box module is imported only when a shorthand needs it.
#include "card_class.hpp"
#include "zindora_core.hpp"

namespace zglosset {

using namespace zc;

// Docstring handed to CardClass for HTMLEmbedCard; it keeps the leading newline and four-space
// indents of a docstring written inside a class body.
static const char* HTML_DOC =
    "\n"
    "    Displays arbitrary HTML content in the front end, embedded within a styled\n"
    "    card. The card supports optional real-time updating of its content through\n"
    "    various event systems. All fields are used by the front end to control the\n"
    "    card's visual content and behaviour.\n"
    "\n"
    "    ONLY SUPPORTS STATIC CONTENT.\n"
    "    SUPPORTED TAGS: <p>,<div>,<span>,<h1>,<h2>,<h3>,<h4>,<h5>,<h6>,<ul>,<ol>,<li>,<a>,<b>,<i>,<strong>,<em>\n"
    "\n"
    "    Attributes:\n"
    "        name (str):\n"
    "            Required identifier used to track or reference the card in the\n"
    "            interface.\n"
    "        html (str):\n"
    "            Required HTML markup, parsed and embedded directly by the front end.\n"
    "        use_socketio_support (bool, default=False):\n"
    "            If True, the front end listens on the Socket.IO channel for \"update\"\n"
    "            events that replace the displayed HTML.\n"
    "        use_centrifuge_support (bool, default=False):\n"
    "            If True, the front end subscribes to the Centrifuge channel named by\n"
    "            `centrifuge_channel` for event-driven updates.\n"
    "        use_mitt_support (bool, default=False):\n"
    "            If True, the front end listens on a Mitt-like event bus for updates.\n"
    "        centrifuge_channel (Optional[str], default=None):\n"
    "            Name of the channel to subscribe to. Required when\n"
    "            `use_centrifuge_support` is True, ignored otherwise.\n"
    "\n"
    "    Usage:\n"
    "        The front end consumes these fields to render the card and to configure\n"
    "        its real-time updates. The three real-time flags are mutually\n"
    "        independent.\n"
    "\n"
    "    Example:\n"
    "        A card updated over Centrifuge:\n"
    "            HTMLEmbedCard(\n"
    "                name=\"weather-widget\",\n"
    "                html=\"<div>Initial weather data</div>\",\n"
    "                use_centrifuge_support=True,\n"
    "                centrifuge_channel=\"live.weather.updates\",\n"
    "            )\n"
    "        A static card:\n"
    "            HTMLEmbedCard(\n"
    "                name=\"help-section\",\n"
    "                html=\"<p>Welcome to the help page!</p>\",\n"
    "            )\n"
    "    ";

// `from ..containers.box import BoxCard`, relative to this module's package,
// on every call: importing this module never loads the box module.
static Ref box_card(PyObject* module) {
    // PyModule_GetDict gives a borrowed dictionary, and the relative import below resolves its
    // package against these globals.
    PyObject* globals = PyModule_GetDict(module);
    if (!globals) throw_pending();
    Ref fromlist = tuple({str("BoxCard").get()});
    // Level 2 climbs one package above this module's package: with package zindora.fields.common,
    // the name resolves to zindora.fields.containers.box. Because the fromlist is not empty, the
    // call answers the box submodule itself rather than the top-level package, so BoxCard is read
    // straight from it.
    Ref box = Ref::steal(PyImport_ImportModuleLevel("containers.box", globals, nullptr, fromlist.get(), 2));
    Ref cls = attr_or_null(box.get(), "BoxCard");
    // A box module without BoxCard raises the same ImportError text that a Python from-import
    // gives.
    if (!cls) {
        Ref name = attr(box.get(), "__name__");
        raise(PyExc_ImportError, "cannot import name 'BoxCard' from '" + to_text(name.get()) + "'");
    }
    return cls;
}

// Looked up on the module at every call, so the shorthands build whatever HTMLEmbedCard the module
// holds at that moment.
static Ref html_card(PyObject* module) { return attr(module, "HTMLEmbedCard"); }

// phtml(content, name=""): HTMLEmbedCard(name, content).
static Ref phtml(PyObject* module, Args& a) { return call(html_card(module).get(), {a[1], a[0]}); }

// ptext(content, sx=None, name="", **kwargs): the HTML card in a box named
// after it; the real-time keywords go to the HTML card only.
static Ref ptext(PyObject* module, Args& a) {
    PyObject* content = a[0];
    PyObject* sx = a[1];
    PyObject* name = a[2];
    // The box class is imported before the HTML card is made, so a failed import leaves no card
    // built.
    Ref box_cls = box_card(module);
    Ref args = tuple({name, content});
    // The caller's extra keywords, such as use_centrifuge_support, pass unchanged to
    // HTMLEmbedCard, whose constructor accepts or refuses them.
    Ref card = call_object(html_card(module).get(), args.get(), a.varkw.get());
    Ref box_name = none();
    // The box name is None only for name=None; otherwise it is format(name) plus "_box": "intro"
    // gives "intro_box", the default "" gives "_box", and 7 gives "7_box".
    if (name != Py_None) {
        Ref text = Ref::steal(PyObject_Format(name, nullptr));
        Ref suffix = str("_box");
        box_name = Ref::steal(PyUnicode_Concat(text.get(), suffix.get()));
    }
    // sx goes to the box, not to the HTML card, whatever its value.
    return call(box_cls.get(), {card.get()}, {{"sx", sx}, {"name", box_name.get()}});
}

// plink(fields, url, sx=None): any card as a link (url is checked first).
static Ref plink(PyObject* module, Args& a) {
    // url was already checked to be text by plink's parameters, so it reaches the box as given;
    // fields may be any card.
    Ref box_cls = box_card(module);
    return call(box_cls.get(), {a[0]}, {{"url", a[1]}, {"sx", a[2]}});
}

// Optional is brought into the module so the field type texts such as Optional[str] name objects
// present there.
static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass"});
    import_names(m, "typing", {"Optional"});
    Ref card = card_base_class(m);

    CardClass cc("HTMLEmbedCard", m, HTML_DOC);
    cc.fields({
        {"name", "str", required()},
        {"html", "str", required()},
        {"use_socketio_support", "bool", default_value(Py_False)},
        {"use_centrifuge_support", "bool", default_value(Py_False)},
        {"use_mitt_support", "bool", default_value(Py_False)},
        {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
    });
    // Each key text and field name is interned once here; the vector is copied into the generate
    // closure, and those copies share the same objects.
    std::vector<std::pair<Ref, Ref>> keys;  // owned: key text, field name
    for (auto [key, field] : {std::pair{"name", "name"},
                              {"html", "html"},
                              {"useSocketioSupport", "use_socketio_support"},
                              {"useCentrifugeSupport", "use_centrifuge_support"},
                              {"useMittSupport", "use_mitt_support"},
                              {"centrifugeChannel", "centrifuge_channel"}})
        keys.emplace_back(interned(key), interned(field));
    Ref tag = interned("HTMLEmbedCard");
    // Each field value goes into the document uncopied, under its camel-case key, in the order
    // listed above, giving {"card": "HTMLEmbedCard", "data": {...}}.
    cc.method("generate", {}, "dict", [tag, keys](Args& a) {
        Ref data = new_dict();
        for (const auto& [key, field] : keys) dict_set(data.get(), key.get(), attr(a[0], field.get()).get());
        Ref doc = new_dict();
        dict_set(doc.get(), "card", tag.get());
        dict_set(doc.get(), "data", data.get());
        return doc;
    });
    // a[1] is the first argument after self; the "update" payload carries it under "value"
    // unchecked.
    cc.event("create_update_event", "update", {req("value")}, [](Args& a) {
        Ref payload = new_dict();
        dict_set(payload.get(), "value", a[1]);
        return payload;
    });
    // The ephemeral key must be text and is sent under the key "token".
    cc.event("create_initialize_ai_event", "initializeAI", {req("ephemeral_key", "str", Check::Str)}, [](Args& a) {
        Ref payload = new_dict();
        dict_set(payload.get(), "token", a[1]);
        return payload;
    });
    // ephemeral_key may be None, which is then sent as the token; the payload holds "token" before
    // "prompt".
    cc.event("create_generate_using_ai_event", "generateUsingAI",
             {req("prompt", "str", Check::Str), nullable(opt("ephemeral_key", Py_None, "Optional[str]", Check::Str))},
             [](Args& a) {
                 Ref payload = new_dict();
                 dict_set(payload.get(), "token", a[2]);
                 dict_set(payload.get(), "prompt", a[1]);
                 return payload;
             });
    // The three announced names match the three events registered above.
    cc.supported_events({"update", "generateUsingAI", "initializeAI"}, "list");
    // build runs after every field, method and event is registered, with the class from
    // card_base_class as base.
    cc.build(card.get());

    // The shorthands read their own module (their globals), which each
    // function holds where the collector sees it.
    auto with_module = [](Ref (*fn)(PyObject*, Args&)) {
        return [fn](Args& a) { return fn(require_module(), a); };
    };
    // One empty string object serves as the default name of both phtml and ptext.
    Ref empty = str("");
    add_function(m, "phtml", Params("phtml", {req("content"), opt("name", empty.get())}), with_module(phtml));
    // var_kwargs collects the keywords ptext does not name into a.varkw, which ptext forwards to
    // the HTML card.
    add_function(m, "ptext",
                 Params("ptext", {req("content"), opt("sx", Py_None), opt("name", empty.get()), var_kwargs("kwargs")}),
                 with_module(ptext));
    // The url parameter carries Check::Str, so a url that is not text is refused before plink
    // runs.
    add_function(m, "plink",
                 Params("plink", {req("fields", "Card"), req("url", "str", Check::Str), opt("sx", Py_None)}),
                 with_module(plink));
}

}  // namespace zglosset

ZINDORA_MODULE(glosset, "zindora.fields.common.glosset", zglosset::exec_module)
