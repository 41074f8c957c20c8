"""A page's content endpoint: ours against the same endpoint written by hand
as an ``async def``, doing the same work, in one run.

    python bench/content_route.py [--rounds 15] [--seconds 4] [--calls 20000]

1. In process: the two endpoint coroutines awaited the way FastAPI calls
   them (keywords `request` and `response`, a fresh injected response per
   call), in interleaved rounds; time per call and ratio python / ours.
2. Over HTTP: one uvicorn server on 127.0.0.1 per side, each with the same
   single route, loaded in turn for --seconds per round, order alternating;
   requests/s and ratio ours / python. Client start-up is outside the timed
   window, and the server's CPU share per round is checked (a round where the
   server was not the bottleneck cannot decide the goal).

Both print min / median / max over the rounds. Goal: ratio >= 0.98 (ours no
slower). Both endpoints answer byte for byte the same, checked first.
"""
import argparse
import asyncio
import os
import statistics
import sys
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

PATH = "/api/content/home"
COOKIE = "uid=bench-user"


def build(side: str):
    """The page and the endpoint of one side."""
    from zindora.async_page import AsyncPage
    from zindora.fields.card import Card
    from zindora.velmoor import Web

    @dataclass
    class Note(Card):
        title: str = ""
        text: str = ""
        name: str = "note"

    page = AsyncPage(Note(title="Benchmark", text="The same page through two endpoints."))
    web = Web({"home": page}, disable_serving=True, cookie_keys=["uid"])
    keys, options, logger = web.cookie_keys, web.cookie_options, web.error_logger
    if side == "ours":
        return Web.make_send_content("home", page, keys, cookie_options=options, error_logger=logger)

    # What the content endpoint does, written by hand: the same page call and
    # cookies, and the same finished response for a plain JSON document.
    from loadgen import content_endpoint_by_hand
    return content_endpoint_by_hand("home", page, keys, options, logger, finish_json=True)


def serve(port: int, side: str) -> None:
    import uvicorn
    from fastapi import FastAPI

    app = FastAPI()
    app.add_api_route(PATH, build(side), methods=["GET"])
    uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", access_log=False)


# ---- in process -----------------------------------------------------------------------------------


def in_process(rounds: int, calls: int):
    from fastapi import Response
    from starlette.requests import Request

    from fastapi.routing import APIRoute

    endpoints = {"ours": build("ours"), "python": build("python")}
    # The scope a matched route leaves for its endpoint (ours reads the route's settings).
    scopes = {name: {"type": "http", "method": "GET", "path": PATH, "query_string": b"q=1",
                     "headers": [(b"cookie", COOKIE.encode())], "route": APIRoute(PATH, endpoint)}
              for name, endpoint in endpoints.items()}

    def injected():
        response = Response()
        del response.headers["content-length"]
        response.status_code = None
        return response

    async def timed(name, n):
        endpoint = endpoints[name]
        request = Request(scopes[name])
        start = time.perf_counter()
        for _ in range(n):
            await endpoint(request=request, response=injected())
        return (time.perf_counter() - start) / n

    async def run():
        first = {}
        for name, endpoint in endpoints.items():
            sent = await endpoint(request=Request(scopes[name]), response=injected())
            first[name] = (sent.body, sent.headers.raw)
        if first["ours"] != first["python"]:
            raise SystemExit(f"the two endpoints answer differently: {first}")
        for name in endpoints:
            await timed(name, calls // 10)
        times = {"ours": [], "python": []}
        for r in range(rounds):
            order = ("ours", "python") if r % 2 == 0 else ("python", "ours")
            for name in order:
                times[name].append(await timed(name, calls))
        return times

    return asyncio.run(run())


def main() -> None:
    ap = argparse.ArgumentParser(description="content endpoint: ours against a hand-written one")
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--seconds", type=float, default=4.0, help="load per side per HTTP round")
    ap.add_argument("--calls", type=int, default=20000, help="awaits per side per in-process round")
    ap.add_argument("--serve", nargs=2, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.serve:
        serve(int(args.serve[0]), args.serve[1])
        return

    from loadgen import Load, Server, compare, cpu_note, spread

    times = in_process(args.rounds, args.calls)
    ratios = [p / o for o, p in zip(times["ours"], times["python"])]
    print(f"in process, {args.rounds} interleaved rounds of {args.calls} awaits per side")
    print(f"  ours {statistics.median(times['ours']) * 1e6:8.2f} us   python "
          f"{statistics.median(times['python']) * 1e6:8.2f} us   ratio python/ours min/median/max {spread(ratios)}")

    load = Load()
    sides = {"ours": Server(__file__, "ours"), "python": Server(__file__, "python")}
    try:
        if sides["ours"].get(PATH + "?q=1", COOKIE) != sides["python"].get(PATH + "?q=1", COOKIE):
            raise SystemExit("the two servers answer differently")
        for s in sides.values():
            load.round(s, PATH + "?q=1", COOKIE, 1.0)
        ratios, rates, cpu_low = compare(load, {k: (v, PATH + "?q=1") for k, v in sides.items()}, COOKIE,
                                         args.rounds, args.seconds, "ours", "python")
    finally:
        for s in sides.values():
            s.stop()
        load.close()
    print(f"over HTTP, {args.rounds} interleaved rounds of {args.seconds:g} s per side, "
          f"{load.clients} client processes x {load.connections} connections")
    print(f"  ours {statistics.median(rates['ours']):8.0f} req/s   python {statistics.median(rates['python']):8.0f} "
          f"req/s   ratio ours/python min/median/max {spread(ratios)}  (goal >= 0.98)")
    print(f"  {cpu_note(cpu_low)}")


if __name__ == "__main__":
    main()
