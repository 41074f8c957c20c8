"""What uvicorn's own options bound, as the README's "What the framework does
not bound" says: `limit_concurrency=N` counts the connection of the request
it judges, and answers its 503 without reading the request's body;
`h11_max_incomplete_event_size` refuses a head still unfinished past it."""
import http.client
import socket

import pytest

from serving_helpers import serving_in_thread

MiB = 1024 * 1024


async def read_all_then_ok(scope, receive, send):
    if scope["type"] != "http":
        return
    while (await receive()).get("more_body"):
        pass
    await send({"type": "http.response.start", "status": 200, "headers": [(b"content-length", b"2")]})
    await send({"type": "http.response.body", "body": b"ok"})


def address(base):
    host, port = base.removeprefix("http://").split(":")
    return host, int(port)


def kept_alive(base, count):
    """`count` connections, each served once and kept open: the server holds them all."""
    conns = []
    for _ in range(count):
        conn = http.client.HTTPConnection(*address(base), timeout=10)
        conn.request("GET", "/")
        conn.getresponse().read()
        conns.append(conn)
    return conns


# (N, other connections open) -> the status of a request on one more
LIMITED = {(1, 0): 503, (2, 0): 200, (2, 1): 503, (3, 0): 200, (3, 1): 200, (3, 2): 503}


@pytest.mark.parametrize("limit, others", list(LIMITED))
def test_limit_concurrency_counts_the_connection_of_the_request(limit, others):
    """Served only while fewer than N connections are open, its own among them."""
    with serving_in_thread(read_all_then_ok, limit_concurrency=limit) as base:
        held = kept_alive(base, others)
        conn = http.client.HTTPConnection(*address(base), timeout=10)
        try:
            conn.request("GET", "/")
            assert conn.getresponse().status == LIMITED[limit, others]
        finally:
            for one in [conn, *held]:
                one.close()


def test_limit_concurrency_closes_on_an_unread_body():
    with serving_in_thread(read_all_then_ok, limit_concurrency=2) as base:
        held = kept_alive(base, 1)
        # Only the head: the 503 comes at once, the body unread.
        with socket.create_connection(address(base), timeout=10) as sock:
            sock.sendall(b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n" % (64 * MiB))
            answer = http.client.HTTPResponse(sock, method="POST")
            answer.begin()
            assert (answer.status, answer.getheader("connection")) == (503, "close")
        # So a client that sends its whole body before it reads loses the answer.
        conn = http.client.HTTPConnection(*address(base), timeout=10)
        with pytest.raises(ConnectionError):
            conn.request("POST", "/", body=b"9" * (64 * MiB))
            conn.getresponse()
        conn.close()
        held[0].close()


def test_h11_refuses_a_head_still_unfinished_past_its_bound():
    with serving_in_thread(read_all_then_ok, http="h11") as base:
        head = b"GET / HTTP/1.1\r\nHost: x\r\nX-Pad: "
        # Unfinished under 16 KiB: it waits for the rest, then serves it.
        with socket.create_connection(address(base), timeout=10) as sock:
            sock.sendall(head + b"9" * 8_000)
            sock.sendall(b"9" * 8_000 + b"\r\n\r\n")
            answer = http.client.HTTPResponse(sock)
            answer.begin()
            assert answer.status == 200
        # Past 16 KiB and unfinished: refused, without waiting for the rest.
        with socket.create_connection(address(base), timeout=10) as sock:
            sock.sendall(head + b"9" * 20_000)
            answer = http.client.HTTPResponse(sock)
            answer.begin()
            assert answer.status == 400
