"""Another program on the machine, as quick as can be: whenever a socket that
was bound to a port the system picked is closed, it binds that port on
127.0.0.1 and listens there, answering nobody. It watches the sockets of the
process it is installed in."""
import socket
import weakref


class PortThief:
    """Installed with `patch(socket.socket, name, function)` (pytest's
    monkeypatch.setattr, or setattr in a process of its own); `report` is
    told of every port it watches and every port it takes."""

    def __init__(self, patch, report=lambda message: None):
        self.picked = weakref.WeakSet()
        self.taken = []
        self.report = report
        bind, close = socket.socket.bind, socket.socket.close

        def bind_and_note(sock, address):
            bind(sock, address)
            if sock.family == socket.AF_INET and address[1] == 0:
                self.picked.add(sock)
                self.report(f"port thief: watching port {sock.getsockname()[1]}")

        def close_and_steal(sock):
            port = sock.getsockname()[1] if sock in self.picked and sock.fileno() != -1 else None
            close(sock)
            if port:
                self.steal(port)

        patch(socket.socket, "bind", bind_and_note)
        patch(socket.socket, "close", close_and_steal)

    def steal(self, port):
        sock = socket.socket()
        try:
            sock.bind(("127.0.0.1", port))
            sock.listen()
        except OSError:  # still held: a server has it
            sock.close()
            return
        self.taken.append(sock)
        self.report(f"port thief: took port {port}")

    def release(self):
        for sock in self.taken:
            sock.close()
