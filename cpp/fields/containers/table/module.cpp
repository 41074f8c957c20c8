// zindora.fields.containers.table: TableCard, a table of text or card cells
// with optional row links and row events, and `process_cell`, with which
// `TableCard.set_df` turns data-frame cells into table cells. NumPy and
// pandas are optional: without them only the data-frame filling fails.
#include <cmath>

#include "numpy_datetime.hpp"
#include "zindora_core.hpp"
#include <datetime.h>

namespace ztable {

using namespace zc;

namespace {

const char* CELL_ROW = "List[str | Card]";

const char* TABLE_DOC = R"(
    Data class for a structured table widget rendered by the front end.

    Overview
    --------
    A table with one or more header rows (a multi-level header when there are
    several), body rows whose cells are text or whole cards, an optional link
    per body row, styling for the whole table and for its parts, and real-time
    support through Socket.IO, Centrifugo or the Mitt event bus. A table can be
    filled from a pandas DataFrame with `set_df`, and can tell the browser to
    add, insert or delete a row, or to clear the table, through row events.

    Dependencies
    ------------
    dataclasses and typing. numpy and pandas are optional; they are needed
    only for DataFrame support (`set_df`, `process_cell`).

    Fields
    ------
    name : str
        Identifier of the table: key in the card lookups, last part of its
        event channel names and the element's id in the front end.
    headers : List[List[str | Card]]
        Header rows, top to bottom; each row is a list of cells. Several rows
        make a multi-level header. Default: empty list.
    rows : List[List[str | Card]]
        Body rows, top to bottom; each row is a list of cells, each cell a
        text or a card. Default: empty list.
    row_urls : List[Optional[str]]
        One entry per body row: where the browser goes when that row is
        clicked (relative or absolute), or None for a row without a link.
        Default: empty list.
    sx : Dict
        Style of the whole table, passed to the front end unchanged.
        Default: empty dict.
    sxMap : Dict[Literal['row', 'cell', 'table'], Any]
        Style per table part, under the keys 'row', 'cell' and 'table'.
        Default: empty dict.
    use_socketio_support : bool
        Events of this table travel over Socket.IO. Default: False.
    use_centrifuge_support : bool
        Events of this table travel over Centrifugo. Default: False.
    use_mitt_support : bool
        Events of this table travel over the Mitt event bus. Default: False.
    centrifuge_channel : Optional[str]
        Centrifugo channel of the table, if any. Default: None.

    Methods
    -------
    set_df(df, column_with_urls=None)
        Fills headers, rows and row_urls from a pandas DataFrame.
    get_supported_events()
        Names of the row events the table announces.
    create_add_row_event(row, url=None)
        Event "addrow": the browser appends a row.
    create_del_row_event(idx)
        Event "delrow": the browser removes the row at idx.
    create_clear_event()
        Event "clear": the browser empties the table.
    create_insert_row_event(idx, row, url=None)
        Event "insertrow": the browser inserts a row at idx.
    generate()
        The content document the front end renders.

    Example Usage
    -------------
    >>> table = TableCard(
    ...     name="people",
    ...     headers=[["Name", "Age"]],
    ...     rows=[["Ada", "36"], ["Alan", "41"]],
    ...     row_urls=["/people/ada", "/people/alan"],
    ...     sx={"maxHeight": "400px"},
    ...     sxMap={"row": {"cursor": "pointer"}, "cell": {"padding": "4px"},
    ...            "table": {"minWidth": 300}},
    ... )
    >>> table.generate()
    {'card': 'TableCard', 'data': {'name': 'people',
     'headers': [['Name', 'Age']], 'rows': [['Ada', '36'], ['Alan', '41']],
     'rowUrls': ['/people/ada', '/people/alan'], 'sx': {'maxHeight': '400px'},
     'sxMap': {'row': {'cursor': 'pointer'}, 'cell': {'padding': '4px'},
               'table': {'minWidth': 300}},
     'useSocketioSupport': False, 'useCentrifugeSupport': False,
     'useMittSupport': False, 'centrifugeChannel': None}}

    The same table from a DataFrame, whose link column gives the row links
    and whose integer ages become texts:

    >>> df = pd.DataFrame({"Name": ["Ada", "Alan"], "Age": [36, 41],
    ...                    "link": ["/people/ada", "/people/alan"]})
    >>> table = TableCard(name="people")
    >>> table.set_df(df, column_with_urls="link")
    >>> table.headers, table.rows, table.row_urls
    ([['Name', 'Age']], [['Ada', '36'], ['Alan', '41']], ['/people/ada', '/people/alan'])

    Notes
    -----
    The front end renders the output of `generate`. Cells may be cards: they
    appear in the document as their own content documents.
    )";

// A name of this module's namespace, as a function body would see it.
Ref global(PyObject* module_dict, const char* name) {
    PyObject* v = PyDict_GetItemWithError(module_dict, cached_name(name));
    if (!v) {
        if (PyErr_Occurred()) throw_pending();
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        throw_pending();
    }
    return Ref::borrow(v);
}

// The NumPy this module holds, or null when NumPy is not there.
Ref numpy_module(PyObject* module_dict) {
    PyObject* np = PyDict_GetItemWithError(module_dict, cached_name("np"));
    if (!np && PyErr_Occurred()) throw_pending();
    return Ref::borrow(np);
}

// NaN and the infinities have no JSON form (the web framework refuses them),
// so they are written as text like any other value without one.
bool json_scalar(PyObject* v) {
    if (PyFloat_Check(v)) return std::isfinite(PyFloat_AS_DOUBLE(v));
    return v == Py_None || PyBool_Check(v) || PyLong_Check(v) || PyUnicode_Check(v);
}

// A date, a date and time, or a time of day (subclasses included).
bool date_or_time(PyObject* v) {
    if (!PyDateTimeAPI) {
        PyDateTime_IMPORT;
        if (!PyDateTimeAPI) throw_pending();
    }
    return PyDate_Check(v) || PyTime_Check(v);
}

// Bytes as text, undecodable bytes replaced.
Ref decoded(PyObject* v) {
    if (PyBytes_Check(v)) return Ref::steal(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(v), PyBytes_GET_SIZE(v), "replace"));
    return Ref::steal(PyUnicode_DecodeUTF8(PyByteArray_AS_STRING(v), PyByteArray_GET_SIZE(v), "replace"));
}

// Cells and everything in them are walked natively. Each row, list, tuple
// or dictionary is one level of the shared guard, and every document is
// asked for inside one, so a list holding itself, or a card in a cell that
// holds the table, ends in RecursionError.
struct Renderer {
    PyObject* card;  // the Card class
    Ref numpy;       // the module's NumPy, or null
    Ref generic;     // numpy.generic, or null
    Ref datetime64;  // numpy.datetime64, or null

    // Text stays text and a card becomes its content document; NumPy scalars
    // are taken as their Python value. Everything else goes out as JSON.
    Ref cell(PyObject* v) const {
        if (PyUnicode_Check(v)) return Ref::borrow(v);
        if (is_instance(v, card)) return call_method(v, "generate");
        if (generic && is_instance(v, generic.get())) return numpy_scalar(v);
        return value(v);
    }

    // A datetime64 whose Python value is a bare count of units (finer than
    // microseconds, or a year Python cannot hold) is still a date and time.
    Ref numpy_scalar(PyObject* v) const {
        Ref item = call_method(v, "item");
        if (datetime64 && PyLong_Check(item.get()) && !PyBool_Check(item.get()) && is_instance(v, datetime64.get()))
            return numpy_datetime_text(numpy.get(), v);
        return value(item.get());
    }

    // Numbers, booleans and None as they are (NaN and the infinities as
    // text), anything with a generate() as its document, lists and tuples
    // cell by cell, dictionaries entry by entry, dates and times in ISO 8601,
    // bytes decoded, and anything else as its text.
    Ref value(PyObject* v) const {
        if (json_scalar(v)) return Ref::borrow(v);
        if (PyFloat_Check(v)) return Ref::steal(PyObject_Str(v));
        if (!PyType_Check(v)) {
            Ref generate = attr_or_null(v, "generate");
            if (generate && PyCallable_Check(generate.get())) return call(generate.get());
        }
        if (PyList_Check(v) || PyTuple_Check(v)) return row(v);
        if (PyDict_Check(v)) return mapping(v);
        if (date_or_time(v)) return call_method(v, "isoformat");
        if (PyBytes_Check(v) || PyByteArray_Check(v)) return decoded(v);
        return Ref::steal(PyObject_Str(v));
    }

    // A new list of the rendered cells of any iterable.
    Ref row(PyObject* cells) const {
        NestingGuard guard(" while rendering a table row");
        Ref out = new_list();
        Ref it = Ref::steal(PyObject_GetIter(cells));
        while (Ref c = Ref::steal_nullable(PyIter_Next(it.get()))) list_append(out.get(), cell(c.get()).get());
        if (PyErr_Occurred()) throw_pending();
        return out;
    }

    // A new dictionary with text keys (a key that is not text goes in as the
    // text of its rendering), from a snapshot of the entries: rendering may
    // run code that changes the dictionary.
    Ref mapping(PyObject* d) const {
        NestingGuard guard(" while rendering a table cell");
        Ref entries = Ref::steal(PyDict_Items(d));
        Ref out = new_dict();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(entries.get()); ++i) {
            PyObject* entry = PyList_GET_ITEM(entries.get(), i);
            Ref key = cell(PyTuple_GET_ITEM(entry, 0));
            if (!PyUnicode_Check(key.get())) key = Ref::steal(PyObject_Str(key.get()));
            dict_set(out.get(), key.get(), cell(PyTuple_GET_ITEM(entry, 1)).get());
        }
        return out;
    }

    Ref rows(PyObject* table_rows) const {
        Ref out = new_list();
        Ref it = Ref::steal(PyObject_GetIter(table_rows));
        while (Ref r = Ref::steal_nullable(PyIter_Next(it.get()))) list_append(out.get(), row(r.get()).get());
        if (PyErr_Occurred()) throw_pending();
        return out;
    }
};

Ref payload(std::initializer_list<std::pair<const char*, PyObject*>> items) {
    Ref d = new_dict();
    for (const auto& [k, v] : items) dict_set(d.get(), cached_name(k), v);
    return d;
}

bool isinstance_of_attr(PyObject* v, PyObject* module, const char* cls) {
    return is_instance(v, attr(module, cls).get());
}

Ref process_cell(PyObject* ns, PyObject* value) {
    if (PyList_Check(value)) {
        // Elements are converted from a snapshot: a conversion may run code
        // that changes the list.
        NestingGuard guard(" while converting a table cell");
        Ref items = Ref::steal(PySequence_List(value));
        Ref out = new_list();
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            Ref self_fn = global(ns, "process_cell");
            list_append(out.get(), call(self_fn.get(), {PyList_GET_ITEM(items.get(), i)}).get());
        }
        return out;
    }
    Ref pd = global(ns, "pd");
    if (truth(call_method(pd.get(), "isna", {value}).get())) return str("");
    Ref np = global(ns, "np");
    if (isinstance_of_attr(value, np.get(), "int64") || isinstance_of_attr(value, np.get(), "int32") ||
        PyLong_Check(value))
        return Ref::steal(PyObject_Str(value));
    return Ref::borrow(value);
}

// The link of a row: a missing one is None rather than the frame's marker.
Ref link(PyObject* pd, Ref value) {
    Ref missing = call_method(pd, "isna", {value.get()});
    if (missing.get() == Py_True) return none();
    return value;
}

Ref set_df(PyObject* ns, Args& a) {
    PyObject* self = a[0];
    PyObject* column_with_urls = a[2];
    Ref df = call_method(a[1], "copy", {}, {{"deep", Py_True}});
    Ref urls_table, table;
    if (column_with_urls != Py_None) {
        Ref key = new_list();
        list_append(key.get(), column_with_urls);
        urls_table = Ref::steal(PyObject_GetItem(df.get(), key.get()));
        table = call_method(df.get(), "drop", {}, {{"columns", key.get()}});
    } else {
        table = df;
    }

    Ref pd = global(ns, "pd");
    Ref columns = attr(table.get(), "columns");
    Ref headers;
    if (is_instance(columns.get(), attr(pd.get(), "MultiIndex").get())) {
        Ref nlevels = attr(columns.get(), "nlevels");
        Py_ssize_t n = PyNumber_AsSsize_t(nlevels.get(), PyExc_OverflowError);
        if (n == -1 && PyErr_Occurred()) throw_pending();
        headers = new_list();
        for (Py_ssize_t i = 0; i < n; ++i) list_append(headers.get(), new_list().get());
        Ref it = Ref::steal(PyObject_GetIter(columns.get()));
        while (Ref label = Ref::steal_nullable(PyIter_Next(it.get()))) {
            for (Py_ssize_t i = 0; i < n; ++i) {
                Ref part = Ref::steal(PySequence_GetItem(label.get(), i));
                Ref level = Ref::borrow(PyList_GET_ITEM(headers.get(), i));
                if (!contains(level.get(), part.get())) list_append(level.get(), part.get());
            }
        }
        if (PyErr_Occurred()) throw_pending();
    } else {
        headers = new_list();
        list_append(headers.get(), call_method(columns.get(), "tolist").get());
    }

    Py_ssize_t nrows = PyObject_Length(table.get());
    if (nrows < 0) throw_pending();
    // Rows are read by position, so a sorted or filtered frame keeps its order.
    Ref positional = new_list();
    {
        Ref it = Ref::steal(PyObject_GetIter(columns.get()));
        while (Ref label = Ref::steal_nullable(PyIter_Next(it.get()))) {
            Ref column = Ref::steal(PyObject_GetItem(table.get(), label.get()));
            list_append(positional.get(), attr(column.get(), "iloc").get());
        }
        if (PyErr_Occurred()) throw_pending();
    }
    Ref rows = new_list();
    for (Py_ssize_t i = 0; i < nrows; ++i) {
        Ref index = integer(i);
        Ref row = new_list();
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(positional.get()); ++j) {
            Ref cell = Ref::steal(PyObject_GetItem(PyList_GET_ITEM(positional.get(), j), index.get()));
            Ref convert = global(ns, "process_cell");
            list_append(row.get(), call(convert.get(), {cell.get()}).get());
        }
        list_append(rows.get(), row.get());
    }

    Ref row_urls = new_list();
    if (urls_table) {
        Ref column = Ref::steal(PyObject_GetItem(urls_table.get(), column_with_urls));
        Ref by_position = attr(column.get(), "iloc");
        for (Py_ssize_t i = 0; i < nrows; ++i) {
            Ref value = Ref::steal(PyObject_GetItem(by_position.get(), integer(i).get()));
            list_append(row_urls.get(), link(pd.get(), std::move(value)).get());
        }
    } else {
        for (Py_ssize_t i = 0; i < nrows; ++i) list_append(row_urls.get(), Py_None);
    }

    // All three are built before any is set: a failure leaves the table as it was.
    set_attr(self, "headers", headers.get());
    set_attr(self, "rows", rows.get());
    set_attr(self, "row_urls", row_urls.get());
    return none();
}

Ref generate(const Renderer& r, PyObject* self) {
    Ref data = new_dict();
    dict_set(data.get(), cached_name("name"), attr(self, "name").get());
    dict_set(data.get(), cached_name("headers"), r.rows(attr(self, "headers").get()).get());
    dict_set(data.get(), cached_name("rows"), r.rows(attr(self, "rows").get()).get());
    static const std::pair<const char*, const char*> plain[] = {
        {"rowUrls", "row_urls"},
        {"sx", "sx"},
        {"sxMap", "sxMap"},
        {"useSocketioSupport", "use_socketio_support"},
        {"useCentrifugeSupport", "use_centrifuge_support"},
        {"useMittSupport", "use_mitt_support"},
        {"centrifugeChannel", "centrifuge_channel"},
    };
    for (const auto& [key, field] : plain) dict_set(data.get(), cached_name(key), attr(self, field).get());
    return payload({{"card", str("TableCard").get()}, {"data", data.get()}});
}

}  // namespace

static void exec_module(PyObject* m) {
    import_names(m, "dataclasses", {"dataclass", "field"});
    import_names(m, "typing", {"Any", "Dict", "List", "Literal", "Optional"});
    Ref card = card_base_class(m);
    try {
        import_module_into(m, "numpy", "np");
        import_module_into(m, "pandas", "pd");
    } catch (const PyError& e) {
        if (!e.matches(PyExc_ImportError)) throw;
    }
    // Functions reach the module's names through the namespace of their own
    // module, which each function holds where the collector sees it.
    auto ns = [] { return PyModule_GetDict(require_module()); };

    add_function(m, "process_cell", Params("process_cell", {req("value")}),
                 [ns](Args& a) { return process_cell(ns(), a[0]); });

    // Cards are recognised by the Card class of load time; NumPy scalars by
    // the NumPy the module holds when rendering.
    auto renderer = [card, ns]() {
        Ref np = numpy_module(ns());
        Ref generic = np ? attr_or_null(np.get(), "generic") : Ref();
        Ref datetime64 = np ? attr_or_null(np.get(), "datetime64") : Ref();
        return Renderer{card.get(), np, generic, datetime64};
    };

    CardClass c("TableCard", m, TABLE_DOC);
    c.fields({
        {"name", "str", required()},
        {"headers", "List[List[str | Card]]", new_list_default()},
        {"rows", "List[List[str | Card]]", new_list_default()},
        {"row_urls", "List[Optional[str]]", new_list_default()},
        {"sx", "Dict", new_dict_default()},
        {"sxMap", "Dict[Literal['row', 'cell', 'table'], Any]", new_dict_default()},
        {"use_socketio_support", "bool", default_value(Py_False)},
        {"use_centrifuge_support", "bool", default_value(Py_False)},
        {"use_mitt_support", "bool", default_value(Py_False)},
        {"centrifuge_channel", "Optional[str]", default_value(Py_None)},
    });

    c.method("set_df",
             {req("df", "'pd.DataFrame'"), nullable(opt("column_with_urls", Py_None, "Optional[str]", Check::Str))},
             "None", [ns](Args& a) { return set_df(ns(), a); });
    c.supported_events({"addrow", "insertrow", "delrow"});

    const char* URL = "Optional[str]";
    c.event("create_add_row_event", "addrow", {req("row", CELL_ROW, Check::List), nullable(opt("url", Py_None, URL, Check::Str))},
            [renderer](Args& a) { return payload({{"row", renderer().row(a[1]).get()}, {"url", a[2]}}); });
    c.event("create_del_row_event", "delrow", {req("idx", "int")},
            [](Args& a) { return payload({{"idx", convert_arg("idx", a[1], Check::Int, false).get()}}); });
    // No payload of its own: Card.create_event gives the empty one.
    c.method("create_clear_event", {}, "",
             [](Args& a) { return call_method(a[0], "create_event", {str("clear").get()}); });
    // `idx` is converted before `row` and `url` are tested.
    c.event("create_insert_row_event", "insertrow", {req("idx", "int"), req("row", CELL_ROW), opt("url", Py_None, URL)},
            [renderer](Args& a) {
                Ref idx = convert_arg("idx", a[1], Check::Int, false);
                check_arg("row", a[2], Check::List, false);
                check_arg("url", a[3], Check::Str, true);
                return payload({{"row", renderer().row(a[2]).get()}, {"url", a[3]}, {"idx", idx.get()}});
            });
    c.method("generate", {}, "dict", [renderer](Args& a) { return generate(renderer(), a[0]); });

    c.build(card.get());
}

}  // namespace ztable

ZINDORA_MODULE(table, "zindora.fields.containers.table", ztable::exec_module)
