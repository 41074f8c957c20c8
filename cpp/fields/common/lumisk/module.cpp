// zindora.fields.common.lumisk: ImageEmbedCard, one image shown from its
// source text, replaceable from the server by an "update" event; `pil2src`
// turns an in-memory image into a JPEG data URL and `pimage` is the short way
// to build the card. The image library itself is never imported here: an image
// writes itself through its own `save`.
#include "zindora_core.hpp"

namespace zlumisk {

using namespace zc;

// Values go into the document as they are: "sx" is the card's own dictionary.
static Ref generate(Args& a) {
    PyObject* self = a[0];
    Ref data = new_dict();
    for (const auto& [key, field] : {std::pair{"name", "name"},
                                     {"src", "src"},
                                     {"sx", "sx"},
                                     {"useSocketioSupport", "use_socketio_support"},
                                     {"useCentrifugeSupport", "use_centrifuge_support"},
                                     {"useMittSupport", "use_mitt_support"},
                                     {"centrifugeChannel", "centrifuge_channel"}}) {
        dict_set(data.get(), key, attr(self, field).get());
    }
    Ref doc = new_dict();
    dict_set(doc.get(), "card", str("ImageEmbedCard").get());
    dict_set(doc.get(), "data", data.get());
    return doc;
}

// The image library's default JPEG settings; the blank after the comma is
// part of the prefix the front end expects.
static Ref pil2src(PyObject* bytes_io, PyObject* b64encode, PyObject* im) {
    Ref stream = call(bytes_io);
    call_method(im, "save", {stream.get(), str("JPEG").get()});
    call_method(stream.get(), "seek", {integer(0).get()});
    Ref bytes = call_method(stream.get(), "read");
    Ref encoded = call(b64encode, {bytes.get()});
    Ref text = call_method(encoded.get(), "decode", {str("utf-8").get()});
    Ref prefix = str("data:image/jpeg;charset=utf-8;base64, ");
    return Ref::steal(PyUnicode_Concat(prefix.get(), text.get()));
}

static void exec_module(PyObject* m) {
    import_module_into(m, "base64");
    import_module_into(m, "io");
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Optional"});
    Ref card = card_base_class(m);
    // The functions hold only library objects, never this module (which holds
    // them): a cycle through a C++ closure would be invisible to the GC.
    Ref bytes_io = import_attr("io", "BytesIO");
    Ref b64encode = import_attr("base64", "b64encode");

    CardClass cls("ImageEmbedCard", m);
    cls.fields({
           {"name", "str", required()},
           {"src", "Optional[str]", default_value(Py_None)},
           {"sx", "dict", new_dict_default()},
           {"use_socketio_support", "bool", default_value(Py_False)},
           {"use_centrifuge_support", "bool", default_value(Py_False)},
           {"use_mitt_support", "bool", default_value(Py_False)},
           {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
       })
        .method("generate", {}, "dict", generate)
        .event("create_update_event", "update", {req("src")},
               [](Args& a) {
                   Ref payload = new_dict();
                   dict_set(payload.get(), "src", a[1]);
                   return payload;
               })
        .supported_events({"update"}, "list");
    cls.builder().classmethod("pil2src", Params("pil2src", {req("cls"), req("im")}, "str"),
                              [bytes_io, b64encode](Args& a) { return pil2src(bytes_io.get(), b64encode.get(), a[1]); });
    cls.build(card.get());

    // The class is read from the function's own module at each call, as a
    // module global would be.
    add_function(m, "pimage", Params("pimage", {req("src"), opt("sx", Py_None), opt("name", str("").get())}),
                 [](Args& a) {
                     Ref image_card = attr(require_module(), "ImageEmbedCard");
                     return call(image_card.get(), {a[2]}, {{"src", a[0]}, {"sx", a[1]}});
                 });
}

}  // namespace zlumisk

ZINDORA_MODULE(lumisk, "zindora.fields.common.lumisk", zlumisk::exec_module)
