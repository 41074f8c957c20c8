"""A form body of many fields, and a small request sent while it is served:

    python bench/form_body.py [--rounds 15] [--fields 99999] [--old-fields 4000]

1. Over HTTP: one uvicorn server on 127.0.0.1 serving a `Web` whose root page
   takes forms in `process`. Each round first times a small
   `GET /api/content/` with nothing else in flight (the median of --probes
   requests: the baseline), then POSTs --fields empty fields
   (`f0=&f1=&...`, 0.8 MB for 99,999) to `/api/process/` and, once the body
   is sent, the small GET again. Prints the POST's time, the small request's
   latency while the POST is served, and that latency over the baseline.
   The page counts the fields it was given; the count is checked each round.
2. In process: `form2dict` on the parsed form of --old-fields fields against
   flattening by keys() and one getlist per key (every getlist scans the
   whole form), the two results compared; prints the speed-up.

Each figure is min / median / max over the rounds.
"""
import argparse
import http.client
import os
import statistics
import sys
import threading
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

CONTENT = "/api/content/"
PROCESS = "/api/process/"
FORM = "application/x-www-form-urlencoded"


def serve(port: int) -> None:
    import uvicorn

    from zindora.async_page import AsyncPage
    from zindora.fields.card import Card
    from zindora.velmoor import Web

    @dataclass
    class CountCard(Card):
        text: str = "no form yet"
        name: str = "count"

    class BoardPage(AsyncPage):
        def __init__(self):
            self.card = CountCard()
            super().__init__(self.card)

        async def process(self, **fields):
            self.card.text = f"{len(fields)} fields"
            return "/"

    app = Web({"": BoardPage()}, disable_serving=True).get_app()
    uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", access_log=False)


def form_body(fields: int) -> bytes:
    return "&".join(f"f{i}=" for i in range(fields)).encode()


def exchange(port: int, method: str, path: str, body: bytes = b"", sent: threading.Event = None):
    """(status, body, seconds from the first byte sent to the last received)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        conn.connect()
        start = time.perf_counter()
        conn.request(method, path, body=body or None, headers={"Content-Type": FORM} if body else {})
        if sent is not None:
            sent.set()
        response = conn.getresponse()
        data = response.read()
        return response.status, data, time.perf_counter() - start
    finally:
        conn.close()


def small_get(port: int) -> float:
    status, _, seconds = exchange(port, "GET", CONTENT)
    if status != 200:
        raise SystemExit(f"GET {CONTENT} answered {status}")
    return seconds


def over_http(rounds: int, fields: int, probes: int):
    from loadgen import Server

    body = form_body(fields)
    server = Server(os.path.abspath(__file__))
    figures = {"post": [], "during": [], "baseline": [], "ratio": []}
    try:
        small_get(server.port)  # warm up
        for _ in range(rounds):
            baseline = statistics.median(small_get(server.port) for _ in range(probes))
            sent, post = threading.Event(), {}

            def send():
                post["answer"] = exchange(server.port, "POST", PROCESS, body, sent)

            poster = threading.Thread(target=send)
            poster.start()
            sent.wait()
            during = small_get(server.port)
            poster.join()
            status, _, post_seconds = post["answer"]
            if status != 303:
                raise SystemExit(f"POST {PROCESS} answered {status}")
            _, content, _ = exchange(server.port, "GET", CONTENT)
            if f'"{fields} fields"'.encode() not in content:
                raise SystemExit(f"the page did not get {fields} fields: {content[:200]!r}")
            figures["post"].append(post_seconds)
            figures["during"].append(during)
            figures["baseline"].append(baseline)
            figures["ratio"].append(during / baseline)
    finally:
        server.stop()
    return len(body), figures


def by_getlist(form):
    res = {}
    for key in form.keys():
        values = form.getlist(key)
        res[key] = values[0] if len(values) == 1 else values
    return res


def in_process(rounds: int, fields: int):
    from starlette.datastructures import FormData

    from zindora.velmoor import form2dict

    # Every tenth field sent twice, so lists are compared too.
    form = FormData([(f"f{i}", "") for i in range(fields)] + [(f"f{i}", "x") for i in range(0, fields, 10)])
    ours, old = [], []
    for _ in range(rounds):
        start = time.perf_counter()
        got = form2dict(form)
        ours.append(time.perf_counter() - start)
        start = time.perf_counter()
        want = by_getlist(form)
        old.append(time.perf_counter() - start)
        if got != want or list(got) != list(want):
            raise SystemExit("form2dict and keys()+getlist differ")
    return ours, old


def spread(values, scale: float = 1.0) -> str:
    return " ".join(f"{v * scale:9.3f}" for v in (min(values), statistics.median(values), max(values)))


def main() -> None:
    ap = argparse.ArgumentParser(description="a form body of many fields and a small request beside it")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--fields", type=int, default=99999)
    ap.add_argument("--probes", type=int, default=9, help="small requests per baseline")
    ap.add_argument("--old-fields", type=int, default=4000,
                    help="fields for the in-process comparison (the old road is quadratic)")
    ap.add_argument("--serve", nargs=1, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        serve(int(args.serve[0]))
        return

    size, http_figures = over_http(args.rounds, args.fields, args.probes)
    row = "  {:<54}{}".format
    print(f"over HTTP, {args.rounds} rounds: POST {PROCESS} of {args.fields} fields ({size / 1e6:.2f} MB), "
          f"GET {CONTENT} meanwhile")
    print(row("", "      min    median       max"))
    print(row("the POST, ms", spread(http_figures["post"], 1e3)))
    print(row(f"GET alone (median of {args.probes}), ms", spread(http_figures["baseline"], 1e3)))
    print(row("GET while the POST is served, ms", spread(http_figures["during"], 1e3)))
    print(row("ratio: GET while the POST is served / GET alone", spread(http_figures["ratio"])))

    ours, old = in_process(args.rounds, args.old_fields)
    print(f"in process, {args.rounds} rounds: a form of {args.old_fields} fields (every tenth twice), "
          f"the same dict from both")
    print(row("form2dict, ms", spread(ours, 1e3)))
    print(row("keys() + getlist per key, ms", spread(old, 1e3)))
    print(row("speed-up: keys() + getlist / form2dict", spread([o / u for o, u in zip(old, ours)])))


if __name__ == "__main__":
    main()
