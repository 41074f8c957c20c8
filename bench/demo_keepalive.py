"""What a request costs the demo on a kept-alive connection against one on a
new connection, run by hand:

    python bench/demo_keepalive.py [--rounds 15] [--requests 40]

Starts examples/demo.py with --port 0 (the port its banner names). Each round
sends --requests times, in turn, a GET of a page's content, an AJAX GET and a
form POST that changes nothing (`by=0` to increment): once all on one kept-alive
connection, once each on a connection of its own (connecting counted). The two
sides' answers are compared, status and body, for every request. Prints each
side's median time per request and the ratio kept-alive / new connection, each
as min / median / max over the rounds. A ratio near 1 or above means kept-alive
connections lost their edge (answers waiting for delayed acknowledgements
show as tens of milliseconds).
"""
import argparse
import http.client
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from demo_process import start_demo  # noqa: E402

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
REQUESTS = [
    ("GET", "/api/content/counter", None, {}),
    ("GET", "/api/ajax_content/hello?name=Ada", None, {}),
    ("POST", "/api/ajax_content/increment", b"by=0", FORM),
]


def exchange(conn, method, path, body, headers):
    """(seconds, status, body) of one request on `conn`."""
    start = time.perf_counter()
    conn.request(method, path, body=body, headers=headers)
    answer = conn.getresponse()
    data = answer.read()
    return time.perf_counter() - start, answer.status, data


def kept_alive(port, requests):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        exchange(conn, *REQUESTS[0])  # connected, and the connection served once, before timing
        return [exchange(conn, *request) for request in requests]
    finally:
        conn.close()


def new_connections(port, requests):
    results = []
    for request in requests:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        try:
            results.append(exchange(conn, *request))  # connecting is timed with the request
        finally:
            conn.close()
    return results


def spread(values, scale=1.0):
    return " ".join(f"{v * scale:9.3f}" for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=15)
    parser.add_argument("--requests", type=int, default=40, help="requests a side sends each round")
    args = parser.parse_args()
    requests = [REQUESTS[n % len(REQUESTS)] for n in range(args.requests)]
    figures = {"kept": [], "new": [], "ratio": []}
    with tempfile.NamedTemporaryFile("w", suffix=".log") as log:
        proc, port = start_demo(log)
        try:
            new_connections(port, requests[:3])  # warm up
            for _ in range(args.rounds):
                kept = kept_alive(port, requests)
                new = new_connections(port, requests)
                for request, (_, *one), (_, *other) in zip(requests, kept, new):
                    if one != other or one[0] != 200:
                        raise SystemExit(f"{request[0]} {request[1]}: kept-alive {one[0]} {one[1][:200]!r}, "
                                         f"new connection {other[0]} {other[1][:200]!r}")
                kept_median = statistics.median(seconds for seconds, *_ in kept)
                new_median = statistics.median(seconds for seconds, *_ in new)
                figures["kept"].append(kept_median)
                figures["new"].append(new_median)
                figures["ratio"].append(kept_median / new_median)
        finally:
            proc.terminate()
            proc.wait(timeout=30)
    row = "  {:<52}{}".format
    print(f"the demo, {args.rounds} rounds of {args.requests} requests a side "
          f"(content GET, AJAX GET, form POST in turn); answers identical on both sides")
    print(row("", "      min    median       max"))
    print(row("kept-alive connection, ms a request (median)", spread(figures["kept"], 1e3)))
    print(row("new connection each, ms a request (median)", spread(figures["new"], 1e3)))
    print(row("ratio: kept-alive / new connection", spread(figures["ratio"])))


if __name__ == "__main__":
    main()
