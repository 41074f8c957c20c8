"""The server's end of a TCP connection on 127.0.0.1, taken from the server
process itself, so that a test can read the options the server set on it: the
test holds the client's end, finds the server's descriptor of the connection
through /proc and takes a copy of it with pidfd_getfd (Linux 5.6 and later)."""
import ctypes
import os
import socket
import sys

SYS_PIDFD_GETFD = 438  # one number on every architecture


class Unavailable(Exception):
    """This system does not let the test take another process's descriptor."""


def _hex_address(address) -> str:
    host, port = address
    return f"{socket.inet_aton(host)[::-1].hex().upper()}:{port:04X}"


def _inode(pid: int, local, remote) -> str:
    """The inode of the server's socket whose local address is `local` and peer `remote`."""
    wanted = (_hex_address(local), _hex_address(remote))
    with open(f"/proc/{pid}/net/tcp") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if (fields[1], fields[2]) == wanted:
                return fields[9]
    raise LookupError(f"no connection {local} <- {remote} in process {pid}")


def _descriptor(pid: int, inode: str) -> int:
    target = f"socket:[{inode}]"
    for name in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{name}") == target:
                return int(name)
        except FileNotFoundError:  # closed while we looked
            continue
    raise LookupError(f"process {pid} holds no descriptor of socket {inode}")


def server_end(pid: int, client: socket.socket) -> socket.socket:
    """A copy of the socket through which process `pid` serves the connection
    `client` is the other end of; the server must have accepted it already."""
    if not sys.platform.startswith("linux") or not hasattr(os, "pidfd_open"):
        raise Unavailable("taking another process's socket needs Linux's pidfd_getfd")
    fd = _descriptor(pid, _inode(pid, client.getpeername(), client.getsockname()))
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
    finally:
        os.close(pidfd)
    if copy < 0:
        error = ctypes.get_errno()
        raise Unavailable(f"pidfd_getfd refused: {os.strerror(error)}")
    return socket.socket(fileno=copy)
