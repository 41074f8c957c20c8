// Card agents and event tools: Card.as_agent, Card.as_event_tools.
#include "agent_record.hpp"
#include "card.hpp"
#include "from_import.hpp"
#include "schema_library.hpp"

namespace zcard {

using namespace zc;

namespace {

// Default instructions are this text, then the class docstring as f"{doc}" shows it, then CLOSING;
// a None docstring therefore reads "None".
const char* LEAD_IN =
    "\nYour task is to take either:\n\n1. A Figma design link, or\n2. A textual description of a UI component\n\n"
    "and generate a **JSON object** that exactly matches the schema provided. \n\n";
const char* CLOSING =
    "\n\nRules:\n- Fill in all Fields based on textual description provided by user.\n\n"
    "Below is the schema definition:\n        ";

// Docstring given to as_event_tools when the method is added to the class.
const char* EVENT_TOOLS_DOC =
    "\n"
    "        Port `create_*_event` methods of this Card to openai-agents function tools.\n"
    "\n"
    "        Every bound method of this instance whose name matches `create_<name>_event`\n"
    "        is wrapped with `agents.function_tool`. The method's docstring becomes the\n"
    "        tool description (falling back to a generic one) and its signature is\n"
    "        parsed into the tool's JSON schema.\n"
    "\n"
    "        Args:\n"
    "            strict_mode: Passed through to `function_tool`. Defaults to False\n"
    "                because many event methods accept loose union or `Card` types\n"
    "                that OpenAI strict JSON schema cannot express.\n"
    "            skip_unschemable: When True (the default), silently drop any\n"
    "                `create_*_event` method whose signature cannot be turned into a\n"
    "                JSON schema (for example one that accepts raw `Card` values).\n"
    "                When False, let the underlying error propagate.\n"
    "        ";

const char* PREFIX = "create_";
const char* SUFFIX = "_event";
// Lengths of PREFIX and SUFFIX, used to slice the event out of a name: "create_click_event"[7:-6]
// is "click".
constexpr Py_ssize_t PREFIX_LEN = 7;
constexpr Py_ssize_t SUFFIX_LEN = 6;

// Joins the parts with "" into one str; every part must already be a str or the join raises.
Ref concat(std::initializer_list<PyObject*> parts) {
    Ref list = new_list();
    for (PyObject* p : parts) list_append(list.get(), p);
    return Ref::steal(PyUnicode_Join(str("").get(), list.get()));
}

// f"{o}": text as it is, anything else through format().
Ref formatted(PyObject* o) {
    // An exact str is returned untouched; a str subclass still goes through format(), so its
    // __format__ runs as in an f-string.
    if (PyUnicode_CheckExact(o)) return Ref::borrow(o);
    return Ref::steal(PyObject_Format(o, nullptr));
}

// `a == b` as the interpreter evaluates it (no identity shortcut).
bool eq(PyObject* a, PyObject* b) {
    // The truth test of the comparison result may itself raise, and that error propagates.
    Ref r = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    return truth(r.get());
}

// What as_agent keeps between calls: the compiled annotation texts.
struct AgentState : ClosureState {
    // One fresh dict per state, kept for the life of the closure and handed to refs so whatever
    // walks the closure's references reaches it.
    Ref code_cache = new_dict();
    void refs(const std::function<void(Ref&)>& each) override { each(code_cache); }
};

// The nearest class of the MRO that was itself made a dataclass.
Ref agent_name(PyObject* cls) {
    Ref mro = attr(cls, "__mro__");
    Ref it = Ref::steal(PyObject_GetIter(mro.get()));
    PyObject* key = cached_name("__dataclass_fields__");
    // The walk stops at the first class, the closest in the MRO, whose own __dict__ holds the key;
    // inherited dataclass fields do not count.
    while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) {
        Ref d = attr(c.get(), "__dict__");
        if (contains(d.get(), key)) return attr(c.get(), "__name__");
    }
    // PyIter_Next returns null both at the end and on error; only a pending error is rethrown.
    if (PyErr_Occurred()) throw_pending();
    // No class in the MRO is a dataclass: a bare StopIteration reaches the caller.
    raise_bare(PyExc_StopIteration);
}

Ref as_agent(Args& a) {
    PyObject* cls = a[0];
    Ref sub_task = from_import("types", "AgentSubTask", 2);
    // A new list per call when None is given, so agents never share one tools or mcp_servers list.
    Ref tools = a[1] == Py_None ? new_list() : Ref::borrow(a[1]);
    Ref mcp_servers = a[2] == Py_None ? new_list() : Ref::borrow(a[2]);
    PyObject* model = a[3];

    Ref name = agent_name(cls);
    Ref instructions;
    // Instructions the caller passes are used as they are; the schema text is appended in either
    // case.
    if (a[4] == Py_None) {
        Ref doc = attr(cls, "__doc__");
        instructions = concat({str(LEAD_IN).get(), formatted(doc.get()).get(), str(CLOSING).get()});
    } else {
        instructions = Ref::borrow(a[4]);
    }

    Ref output_type, schema;
    {
        // What the record is made of is read from the fields the library
        // writes its resolved types into: both under one turn.
        SchemaLibraryTurn turn;
        // The cache lives in the closure state, so compiled annotation texts survive across calls
        // on every class that uses this method.
        Ref code_cache = closure_as<AgentState>(a.closure.get()).code_cache;
        output_type = agent_output_type(cls, sub_task.get(), code_cache.get());
        schema = record_schema(output_type.get());
    }
    // The docstring already stands in the instructions.
    call_method(schema.get(), "pop", {str("description").get(), Py_None});
    // The schema is serialised with 4-space indent and appended after a blank line, so the model
    // sees it below the instructions.
    Ref indent = integer(4);
    Ref schema_text = call(attr(module_attr("json").get(), "dumps").get(), {schema.get()}, {{"indent", indent.get()}});
    Ref final_instructions = concat({instructions.get(), str("\n\n").get(), schema_text.get()});

    // Each agent gets its own ModelSettings, with tool_choice set to "auto".
    Ref settings = call(module_attr("ModelSettings").get(), {}, {{"tool_choice", str("auto").get()}});
    return call(module_attr("Agent").get(), {},
                {{"name", name.get()},
                 {"instructions", final_instructions.get()},
                 {"tools", tools.get()},
                 {"mcp_servers", mcp_servers.get()},
                 {"model", model},
                 {"output_type", output_type.get()},
                 {"model_settings", settings.get()}});
}

// name.startswith(text) (direction -1) or name.endswith(text) (direction 1).
bool tail_matches(PyObject* name, const char* text, int direction) {
    PyObject* part = cached_name(text);
    if (PyUnicode_Check(name)) {
        // Tailmatch returns 1 on a match, 0 on none and -1 with an error set.
        Py_ssize_t r = PyUnicode_Tailmatch(name, part, 0, PY_SSIZE_T_MAX, direction);
        if (r < 0) throw_pending();
        return r == 1;
    }
    // Names that are not str fall back to their own startswith or endswith methods with the same
    // text.
    return truth(call_method(name, direction < 0 ? "startswith" : "endswith", {part}).get());
}

// "Dispatch the `<event>` event on `<class>`."
Ref fallback_description(PyObject* self, PyObject* name) {
    Ref start = integer(PREFIX_LEN);
    Ref stop = integer(-SUFFIX_LEN);
    Ref slice = Ref::steal(PySlice_New(start.get(), stop.get(), nullptr));
    // name[7:-6] strips "create_" and "_event"; for "create_resize_event" on BoxCard the text is
    // "Dispatch the `resize` event on `BoxCard`."
    Ref event = Ref::steal(PyObject_GetItem(name, slice.get()));
    Ref cls_name = attr(attr(self, "__class__").get(), "__name__");
    return concat({str("Dispatch the `").get(), formatted(event.get()).get(), str("` event on `").get(),
                   formatted(cls_name.get()).get(), str("`.").get()});
}

Ref as_event_tools(Args& a) {
    PyObject* self = a[0];
    PyObject* strict_mode = a[1];  // already its truth value
    bool skip_unschemable = truth(a[2]);
    Ref function_tool = from_import("agents", "function_tool", 0);
    Ref getdoc = attr(module_attr("inspect").get(), "getdoc");
    Ref result = new_list();
    // dir() gives sorted names, so tools come out in alphabetical order of method name.
    Ref names = Ref::steal(PyObject_Dir(self));
    Ref it = Ref::steal(PyObject_GetIter(names.get()));
    PyObject* builder = cached_name("create_event");
    while (Ref name = Ref::steal_nullable(PyIter_Next(it.get()))) {
        if (!tail_matches(name.get(), PREFIX, -1)) continue;
        if (!tail_matches(name.get(), SUFFIX, 1)) continue;
        // "create_event" both starts with "create_" and ends with "_event", since the two share
        // the underscore, so the builder itself must be excluded by name.
        if (eq(name.get(), builder)) continue;
        Ref value = Ref::steal_nullable(PyObject_GetAttr(self, name.get()));
        if (!value) {
            // Only an AttributeError from reading the attribute is skipped; any other error
            // propagates.
            if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_pending();
            PyErr_Clear();
            continue;  // read as None: not callable
        }
        if (!PyCallable_Check(value.get())) continue;
        Ref description = call(getdoc.get(), {value.get()});
        // A None or empty docstring falls back to the generated description.
        if (description.get() == Py_None || !truth(description.get()))
            description = fallback_description(self, name.get());
        try {
            Ref tool = call(function_tool.get(), {value.get()},
                            {{"name_override", name.get()},
                             {"description_override", description.get()},
                             {"strict_mode", strict_mode}});
            list_append(result.get(), tool.get());
        } catch (const PyError& e) {
            // A method the SDK cannot describe has no tool, unless asked otherwise.
            if (!skip_unschemable || !e.matches(PyExc_Exception)) throw;
        }
    }
    // An error raised by the name iterator itself surfaces here instead of ending the loop
    // silently.
    if (PyErr_Occurred()) throw_pending();
    return result;
}

}  // namespace

void add_as_agent(ClassBuilder& cb) {
    // The default model is fixed when the class is made.
    Ref model = module_attr("BASE_OPENAI_MODEL");
    // tools, mcp_servers and instructions accept None, which as_agent replaces with an empty list
    // or the generated instructions.
    Params params("as_agent",
                  {req("cls"), opt("tools", Py_None, "Optional[List[Any]]", Check::List, true),
                   opt("mcp_servers", Py_None, "Optional[List[Any]]", Check::List, true),
                   opt("model", model.get(), "str", Check::Str),
                   opt("instructions", Py_None, "Optional[str]", Check::Str, true)},
                  "Agent");
    // One state is made per class build, so every as_agent call on this Card and its subclasses
    // shares the same code cache.
    Ref state = wrap_closure(std::make_unique<AgentState>());
    cb.classmethod("as_agent", std::move(params), as_agent, nullptr, state.get());
}

void add_as_event_tools(ClassBuilder& cb) {
    // card_method puts self first, so strict_mode and skip_unschemable are a[1] and a[2] in
    // as_event_tools.
    cb.method("as_event_tools",
              card_method("as_event_tools",
                          {opt("strict_mode", Py_False, "bool", Check::Bool),
                           opt("skip_unschemable", Py_True, "bool", Check::Bool)},
                          "List[Any]"),
              as_event_tools, EVENT_TOOLS_DOC);
}

}  // namespace zcard
