// zindora.fields.common.sigrune: SigruneCard, the card through which page code
// raises toasts, alerts, push notifications, notifications, log entries,
// redirects and reloads in the browser. Each builder answers the event object
// of Card.create_event; sending it is the page's business.
#include "zindora_core.hpp"

namespace zsigrune {

using namespace zc;

namespace {

// These texts are only the declared annotations of builder parameters; apply tests none of the
// Literal choices, so any value passes for them.
const char* ALERT_TYPE = "Optional[Literal['info', 'error', 'success', 'warn']]";
const char* ALERT_TRANSITION = "Optional[Literal['bounce', 'zoom', 'flip', 'slide']]";
const char* ALERT_POSITION =
    "Literal['top-right', 'top-center', 'top-left', 'bottom-right', 'bottom-center', 'bottom-left']";
const char* PUSH_THEME = "Optional[Literal['light', 'darkblue', 'red']]";
const char* STYLE = "Dict[str, str]";

// The declared-type checks of a builder, run after binding: numbers and
// truth values are converted first, then text and dictionary types are
// tested, each group in parameter order. Indexes count `self` as 0.
struct Conversion {
    // Position in Args, where self is 0, so rest[index - 1] is the matching Param.
    size_t index;
    Check check;
    // When true, None passes the check or conversion untouched.
    bool optional = false;
};

// Two passes over checks: first Int values are converted in place and Bool values are replaced by
// their truth (silent=1 becomes True), then Str and Dict values are tested. So for
// create_alert_event(message=5, auto_close_duration="a") the duration's conversion runs before
// message is tested, though message comes first.
void apply(Args& a, const std::vector<Param>& rest, std::initializer_list<Conversion> checks) {
    for (const auto& c : checks) {
        const char* name = rest[c.index - 1].name.c_str();
        if (c.check == Check::Int) a.values[c.index] = convert_arg(name, a[c.index], Check::Int, c.optional);
        else if (c.check == Check::Bool) a.values[c.index] = boolean(truth(a[c.index]));
    }
    for (const auto& c : checks) {
        if (c.check == Check::Int || c.check == Check::Bool) continue;
        check_arg(rest[c.index - 1].name.c_str(), a[c.index], c.check, c.optional);
    }
}

// Keys come from cached_name and keep insertion order, which fixes the payload's key order; values
// are stored as given.
Ref payload(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    Ref d = new_dict();
    for (const auto& [k, v] : items) dict_set(d.get(), cached_name(k), v);
    return d;
}

}  // namespace

// Dict, Literal, Optional and Json are brought into the module so the annotation texts above name
// objects there.
static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass"});
    import_names(m, "typing", {"Dict", "Literal", "Optional"});
    import_names(m, "dataclasses_json.core", {"Json"});
    Ref card = card_base_class(m);

    // These defaults are made once and shared by every call of the builders.
    Ref bottom_right = str("bottom-right");
    Ref n3000 = integer(3000), n5000 = integer(5000);

    CardClass c("SigruneCard", m);
    c.fields({
        {"name", "str", required()},
        {"use_socketio_support", "bool", default_value(Py_False)},
        {"use_centrifuge_support", "bool", default_value(Py_False)},
        {"use_mitt_support", "bool", default_value(Py_False)},
        {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
    });

    // Shortcuts.
    std::vector<Param> alert_params{req("message", "str"), opt("alert_type", Py_None, ALERT_TYPE),
                                    opt("auto_close_duration", n5000.get(), "int"), opt("sx", Py_None, STYLE)};
    // The shortcut goes through create_alert_event on self, so an override there is used. It
    // always passes its own auto_close_duration, default 5000, so alert("hi") sends autoClose 5000
    // while create_alert_event("hi") sends 3000; transition and position take the event's
    // defaults.
    c.method("alert", alert_params, "", [alert_params](Args& a) {
        apply(a, alert_params, {{1, Check::Str}, {3, Check::Int}, {4, Check::Dict, true}});
        return call_method(a[0], "create_alert_event", {},
                           {{"message", a[1]}, {"alert_type", a[2]}, {"auto_close_duration", a[3]}, {"sx", a[4]}});
    });
    // Both shortcuts only forward to their event builders; log passes data along unchecked.
    c.method("reload", {}, "", [](Args& a) { return call_method(a[0], "create_reload_event"); });
    c.method("log", {req("data", "Json")}, "", [](Args& a) { return call_method(a[0], "create_log_event", {a[1]}); });

    // Event builders.
    std::vector<Param> toast{req("message", "str"), opt("alert_type", Py_None, ALERT_TYPE),
                             opt("transition", Py_None, ALERT_TRANSITION),
                             opt("position", bottom_right.get(), ALERT_POSITION), opt("sx", Py_None, STYLE)};
    // Toast sends alert_type under "type" and leaves sx as None when it is absent, unlike the
    // alert event.
    c.event("create_toast_event", "toast", toast, [toast](Args& a) {
        apply(a, toast, {{1, Check::Str}, {5, Check::Dict, true}});
        return payload({{"message", a[1]}, {"type", a[2]}, {"transition", a[3]}, {"position", a[4]}, {"sx", a[5]}});
    });

    std::vector<Param> alert{req("message", "str"),
                             opt("alert_type", Py_None, ALERT_TYPE),
                             opt("transition", Py_None, ALERT_TRANSITION),
                             opt("auto_close_duration", n3000.get(), "int"),
                             opt("position", bottom_right.get(), ALERT_POSITION),
                             opt("sx", Py_None, STYLE)};
    c.event("create_alert_event", "alert", alert, [alert](Args& a) {
        apply(a, alert, {{1, Check::Str}, {4, Check::Int}, {6, Check::Dict, true}});
        // A missing sx becomes a fresh empty dict, so the alert payload always holds a dictionary;
        // a given one is sent itself, not copied.
        Ref sx = a[6] == Py_None ? new_dict() : Ref::borrow(a[6]);
        return payload({{"message", a[1]},
                        {"alertType", a[2]},
                        {"position", a[5]},
                        {"transition", a[3]},
                        {"sx", sx.get()},
                        {"autoClose", a[4]}});
    });

    std::vector<Param> push{req("title", "str"),
                            req("subtitle", "str"),
                            req("message", "str"),
                            opt("vibrate", Py_False, "bool"),
                            opt("silent", Py_False, "bool"),
                            opt("icon_url", Py_None, "Optional[str]"),
                            opt("duration", n5000.get(), "Optional[int]"),
                            opt("theme", Py_None, PUSH_THEME)};
    // vibrate and silent become True or False; duration may be None and is otherwise converted to
    // an int; icon_url is sent as "icon"; theme is not checked.
    c.event("create_push_notification_event", "push", push, [push](Args& a) {
        apply(a, push,
              {{1, Check::Str},
               {2, Check::Str},
               {3, Check::Str},
               {4, Check::Bool},
               {5, Check::Bool},
               {6, Check::Str, true},
               {7, Check::Int, true}});
        return payload({{"title", a[1]},
                        {"subtitle", a[2]},
                        {"message", a[3]},
                        {"icon", a[6]},
                        {"vibrate", a[4]},
                        {"silent", a[5]},
                        {"duration", a[7]},
                        {"theme", a[8]}});
    });

    // No checks here: to and force_reload go out as given, with force_reload under "forceReload".
    c.event("create_reload_event", "reload", {opt("to", Py_None), opt("force_reload", Py_False)},
            [](Args& a) { return payload({{"to", a[1]}, {"forceReload", a[2]}}); });
    // Redirect sends only "to", which is None by default.
    c.event("create_redirect_event", "redirect", {opt("to", Py_None)},
            [](Args& a) { return payload({{"to", a[1]}}); });
    // The caller's data is the payload itself; Card.create_event judges it.
    c.event("create_log_event", "log", {req("data", "Json")}, [](Args& a) { return Ref::borrow(a[1]); });

    std::vector<Param> notify{req("title", "str"), opt("body", Py_None, "Optional[str]"),
                              opt("icon_url", Py_None, "Optional[str]"), opt("tag", Py_None, "Optional[str]"),
                              opt("silent", Py_False, "bool")};
    // Only title must be text; body, icon_url and tag may also be None, and silent is reduced to
    // its truth.
    c.event("create_notify_event", "notify", notify, [notify](Args& a) {
        apply(a, notify,
              {{1, Check::Str}, {2, Check::Str, true}, {3, Check::Str, true}, {4, Check::Str, true}, {5, Check::Bool}});
        return payload({{"title", a[1]}, {"body", a[2]}, {"icon", a[3]}, {"tag", a[4]}, {"silent", a[5]}});
    });

    // "toast" and "notify" are built like the others but not announced.
    c.method("get_supported_events", {}, "list", [](Args&) {
        // Five names are announced, in this order, as a new list on each call.
        Ref l = new_list();
        for (const char* n : {"alert", "reload", "redirect", "log", "push"}) list_append(l.get(), str(n).get());
        return l;
    });

    // build comes last, once every method and event is registered.
    c.build(card.get());
}

}  // namespace zsigrune

ZINDORA_MODULE(sigrune, "zindora.fields.common.sigrune", zsigrune::exec_module)
