// zindora.fields.containers.pravine: MotionBoxCard, a styled box around one
// card that the server can make shake in the browser.
#include "../single_child.hpp"

namespace zpravine {

using namespace zc;

// Documentation given to CardClass for MotionBoxCard; it describes the fields, events and members
// that exec_module registers.
static const char* MOTION_BOX_DOC =
    "\n"
    "    A specialised container that wraps a single child card and enables\n"
    "    animated interactions such as \"shake\" events.\n"
    "\n"
    "    Dependencies:\n"
    "        dataclasses (dataclass, field), typing (Optional) and the Card base class.\n"
    "\n"
    "    Attributes:\n"
    "        child (Card): The wrapped card.\n"
    "        name (Optional[str], default=None): Used as the element identifier.\n"
    "        sx (Optional[dict], default={}): Supplied as the style of the container.\n"
    "        use_socketio_support (bool, default=False): Receive events over Socket.IO.\n"
    "        use_centrifuge_support (bool, default=False): Receive events over Centrifuge.\n"
    "        centrifuge_channel (Optional[str], default=None): The Centrifuge channel\n"
    "            to subscribe to.\n"
    "\n"
    "    The front end renders the child inside a box styled by `sx`, identifies it\n"
    "    by `name`, and, when one of the real-time flags is set, listens for \"shake\"\n"
    "    events and animates the box when one arrives.\n"
    "\n"
    "    Example:\n"
    "        MotionBoxCard(\n"
    "            child=TextCard(text=\"Hello\"),\n"
    "            name=\"greeting\",\n"
    "            sx={\"background\": \"#fafafa\", \"borderRadius\": 8},\n"
    "            use_socketio_support=True,\n"
    "        )\n"
    "\n"
    "    Methods:\n"
    "        get_supported_events(): The list [\"shake\"].\n"
    "        create_shake_event(duration, delay, times, amplitude): The \"shake\" event.\n"
    "        generate(): The content document, with the child's under \"content\".\n"
    "        children(): This card if named, followed by its child's cards.\n"
    "        clear(): Passed on to the child.\n"
    "        __repr__(): A representation that includes the child.\n"
    "    ";

// {"duration": milliseconds, truncated, "delay", "times", "amplitude"}
static Ref shake_payload(Args& a) {
    // duration arrives in seconds; PyFloat_AsDouble also takes any object with __float__, and
    // because -1.0 is a legal duration, only a pending error marks a failure.
    double seconds = PyFloat_AsDouble(a[1]);
    if (seconds == -1.0 && PyErr_Occurred()) throw_pending();
    // Fails on inf and NaN as int() does, before any event is built.
    Ref duration = Ref::steal(PyLong_FromDouble(seconds * 1000.0));
    // Only duration is scaled and truncated toward zero: the default 1.0 gives 1000, 0.0015 gives
    // 1 and -0.0025 gives -2. delay, times and amplitude go in as passed, so the default delay
    // stays -0.3.
    Ref payload = new_dict();
    dict_set(payload.get(), "duration", duration.get());
    dict_set(payload.get(), "delay", a[2]);
    dict_set(payload.get(), "times", a[3]);
    dict_set(payload.get(), "amplitude", a[4]);
    return payload;
}

static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Optional"});
    Ref card = card_base_class(m);

    CardClass cc("MotionBoxCard", m, MOTION_BOX_DOC);
    cc.fields({
        {"child", "Card", required()},
        {"name", "Optional[str]", default_value(Py_None)},
        {"sx", "Optional[dict]", new_dict_default()},
        {"use_socketio_support", "bool", default_value(Py_False)},
        {"use_centrifuge_support", "bool", default_value(Py_False)},
        {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
    });
    // Announces "shake" as the single event name, the same one create_shake_event sends.
    cc.supported_events({"shake"}, "list");
    // These defaults are built once at load and shared by every call; floats and ints are
    // immutable, so one object serves them all.
    Ref one = Ref::steal(PyFloat_FromDouble(1.0));
    Ref delay = Ref::steal(PyFloat_FromDouble(-0.3));
    Ref times = integer(3);
    Ref amplitude = Ref::steal(PyFloat_FromDouble(2.0));
    // Parameter order fixes the slots shake_payload reads: a[1] is duration, a[2] delay, a[3]
    // times and a[4] amplitude, each declared with the Check given here.
    cc.event("create_shake_event", "shake",
             {opt("duration", one.get(), "float", Check::Float), opt("delay", delay.get(), "float", Check::Float),
              opt("times", times.get(), "int", Check::Int), opt("amplitude", amplitude.get(), "float", Check::Float)},
             shake_payload);
    // Same tag, content and repr pattern as BoxCard, but data carries the real-time flags and
    // channel in camelCase and has no url; an unnamed box stays out of children() while its
    // child's cards stay in.
    zsingle::add_single_child_members(cc, "MotionBoxCard",
                                      {{"name", "name"},
                                       {"sx", "sx"},
                                       {"useSocketioSupport", "use_socketio_support"},
                                       {"useCentrifugeSupport", "use_centrifuge_support"},
                                       {"centrifugeChannel", "centrifuge_channel"}},
                                      "MotionBoxCard(");
    // Registered last, after every field, event and member is on cc.
    cc.build(card.get());
}

}  // namespace zpravine

// Binds the importable name zindora.fields.containers.pravine to exec_module, which fills the
// module when it loads.
ZINDORA_MODULE(pravine, "zindora.fields.containers.pravine", zpravine::exec_module)
