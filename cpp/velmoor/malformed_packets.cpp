// Malformed Socket.IO packets: the server's message handler fails on them and
// the Engine.IO server logs each failure with its traceback, more than a
// kilobyte for a few bytes a client sent, as often as the client likes. Here
// the first one a connection sends is told in one line and the connection is
// closed; a failure on a packet that is well formed keeps its traceback.
#include <optional>

#include "velmoor.hpp"

namespace zv {

using namespace zc;

namespace {

// Characters of a decoding error shown in the log line.
constexpr Py_ssize_t SHOWN_REASON = 200;

// Packet types of the Socket.IO protocol that a client sends.
enum PacketType { CONNECT = 0, DISCONNECT = 1, EVENT = 2, ACK = 3, BINARY_EVENT = 5, BINARY_ACK = 6 };

Ref shortened(Ref text) {
    Py_ssize_t length = PyUnicode_GetLength(text.get());
    if (length < 0) throw_pending();
    if (length <= SHOWN_REASON) return text;
    Ref head = Ref::steal(PyUnicode_Substring(text.get(), 0, SHOWN_REASON));
    return Ref::steal(PyUnicode_Concat(head.get(), str("...").get()));
}

// Why `data`, a message from a client, is no packet a client may send; a
// null Ref when it is one.
Ref malformed(PyObject* server, PyObject* data) {
    Ref packet;
    std::optional<PyError> undecodable =
        attempt([&] { packet = call(attr(server, "packet_class").get(), {}, {{"encoded_packet", data}}); });
    if (undecodable) {
        if (!undecodable->matches(PyExc_Exception)) throw *undecodable;
        return shortened(str(std::string(type_name(undecodable->value())) + ": " +
                             to_text(undecodable->value())));
    }
    Ref kind = attr(packet.get(), "packet_type");
    long type = PyLong_CheckExact(kind.get()) ? PyLong_AsLong(kind.get()) : -1;
    if (type == -1 && PyErr_Occurred()) PyErr_Clear();  // too large: no type of ours either
    Ref payload = attr(packet.get(), "data");
    bool is_list = PyList_Check(payload.get());
    // Only an event's shape is checked: the server reads its name from it.
    switch (type) {
        case CONNECT:
        case DISCONNECT:
        case ACK:
        case BINARY_ACK:
            return Ref();
        case EVENT:
        case BINARY_EVENT:
            if (is_list && PyList_GET_SIZE(payload.get()) > 0) return Ref();
            return str("an event must be a list that starts with its name");
        default:
            return shortened(str("packet type " + repr_text(kind.get()) + " is not one a client sends"));
    }
}

// The Engine.IO session `sid`, while it is open (neither closed nor being
// closed); a null Ref after that. A closed one leaves the server's table
// only some time later.
Ref open_session(PyObject* server, PyObject* sid) {
    Ref eio = attr(server, "eio");
    Ref session = call_method(attr(eio.get(), "sockets").get(), "get", {sid});
    if (session.get() == Py_None) return Ref();
    for (const char* state : {"closing", "closed"}) {
        Ref flag = attr_or_null(session.get(), state);
        if (flag && truth(flag.get())) return Ref();
    }
    return session;
}

// The Engine.IO message handler in front of the Socket.IO server's own.
// `c` holds (sid, data); its closure is (server, the server's handler).
Task on_message(Args c) {
    PyObject* server = PyTuple_GET_ITEM(c.closure.get(), 0);
    PyObject* handler = PyTuple_GET_ITEM(c.closure.get(), 1);
    PyObject* sid = c[0];
    // A WebSocket goes on reading after its session is closed, and the
    // Socket.IO server would warn of every packet it hands on, or connect
    // a namespace for a session that is gone: nobody is there to hear it.
    if (!open_session(server, sid)) co_return none();
    PyObject* failure = nullptr;
    try {
        Ref pending = call(handler, {sid, c[1]});
        Ref result = co_await std::move(pending);
        co_return result;
    } catch (PyError& e) {
        // Judged once out of the handler: judging runs Python.
        failure = c.keep(Ref::borrow(e.value()));
    }
    Ref reason;
    if (PyErr_GivenExceptionMatches(failure, PyExc_Exception)) reason = malformed(server, c[1]);
    if (!reason) throw PyError(Ref::borrow(failure));  // the server's own failure

    Ref closing;
    {
        // One line per connection: its packets handled meanwhile, or after,
        // find it closing or closed, and are dropped without a word. Nothing
        // awaits between this look and the close, which marks it at once.
        Ref session = open_session(server, sid);
        if (!session) co_return none();
        Ref eio = attr(server, "eio");
        call_method(attr(eio.get(), "logger").get(), "warning",
                    {str("Socket.IO connection %s sent a malformed packet (%s); closing it").get(), sid,
                     reason.get()});
        // Not waiting for the close packet to be sent: a polling client that
        // never asks for it would hold this handler for good.
        closing = call_method(session.get(), "close", {}, {{"wait", Py_False}});
    }
    co_await std::move(closing);
    co_return none();
}

}  // namespace

void close_on_malformed_packets(PyObject* server, PyObject* module) {
    Ref eio = attr(server, "eio");
    Ref handlers = attr(eio.get(), "handlers");
    Ref handler = PyDict_Check(handlers.get()) ? Ref::borrow(dict_get(handlers.get(), str("message").get())) : Ref();
    if (!handler) return;  // a server that hears no messages: nothing to guard
    Ref closure = tuple({server, handler.get()});
    FunctionInfo info;
    info.name = "on_message";
    info.qualname = "Web.get_socketio.<locals>.on_message";
    info.module = module;
    info.closure = closure.get();
    Ref guarded = make_async_function(info, Params("on_message", {req("sid"), req("data")}), on_message);
    call_method(eio.get(), "on", {str("message").get(), guarded.get()});
}

}  // namespace zv
