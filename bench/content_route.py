"""Requests per second of a page's content route: our endpoint against the same
page behind a hand-written ``async def`` FastAPI endpoint.

Both routes live on one application served by one uvicorn server on
127.0.0.1; the load alternates between them in short rounds (bounded in
request count and time) and the totals give one ratio:

    python bench/content_route.py [--rounds 6] [--requests 4000]

ratio = our requests/s / hand-written requests/s (goal: >= 0.98).
"""
import argparse
import asyncio
import logging
import multiprocessing
import os
import socket
import subprocess
import sys
import time
from dataclasses import dataclass

NATIVE_PATH = "/api/content/home"
PYTHON_PATH = "/bench/python/home"
COOKIE = "uid=bench-user"


# ---- the server -----------------------------------------------------------------------------------


def serve(port: int) -> None:
    import uvicorn
    from fastapi import Request, Response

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
    app = web.get_app()

    cookie_keys = web.cookie_keys
    cookie_options = web.cookie_options
    logger = web.error_logger

    # What the content endpoint does, written by hand.
    @app.get(PYTHON_PATH)
    async def send_content_python(request: Request, response: Response):
        data = {k: v for k, v in request.cookies.items() if k in cookie_keys}
        data.update(request.query_params)
        data["request"] = request
        data["response"] = response
        try:
            content = await page.get_content(**data)
        except Exception:
            logger.exception("GET content error: path=%s page=%s", "home", type(page).__name__)
            raise
        for key in list(cookie_keys):
            if key in data:
                response.set_cookie(key=key, value=data[key], **cookie_options)
        return content

    uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", access_log=False)


# ---- the load -------------------------------------------------------------------------------------


async def _connection(port: int, path: str, budget: list, deadline: float) -> int:
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    request = (f"GET {path}?q=1 HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nCookie: {COOKIE}\r\n\r\n").encode()
    done = 0
    try:
        while budget[0] > 0 and time.monotonic() < deadline:
            budget[0] -= 1
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise RuntimeError(head.decode(errors="replace"))
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            await reader.readexactly(length)
            done += 1
    finally:
        writer.close()
    return done


def _client(args) -> int:
    port, path, count, connections, seconds = args

    async def run():
        budget = [count]
        deadline = time.monotonic() + seconds
        results = await asyncio.gather(*(_connection(port, path, budget, deadline) for _ in range(connections)))
        return sum(results)

    return asyncio.run(run())


def load(pool, port: int, path: str, count: int, clients: int, seconds: float):
    per_client = count // clients
    start = time.perf_counter()
    done = sum(pool.map(_client, [(port, path, per_client, 8, seconds)] * clients))
    return done, time.perf_counter() - start


def wait_for_server(port: int, proc: subprocess.Popen, timeout: float = 30.0) -> None:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise SystemExit("the benchmark server exited early")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.1)
    raise SystemExit("the benchmark server did not start")


def same_answer(port: int) -> None:
    """Both routes must give the same body and cookies, or the race means nothing."""
    import urllib.request

    answers = []
    for path in (NATIVE_PATH, PYTHON_PATH):
        request = urllib.request.Request(f"http://127.0.0.1:{port}{path}?q=1", headers={"Cookie": COOKIE})
        with urllib.request.urlopen(request, timeout=10) as resp:
            answers.append((resp.read(), resp.headers.get_all("set-cookie")))
    if answers[0] != answers[1]:
        raise SystemExit(f"the two endpoints answer differently: {answers}")


def main() -> None:
    parser = argparse.ArgumentParser(description="content route: our endpoint vs a hand-written one")
    parser.add_argument("--rounds", type=int, default=6, help="rounds per endpoint (alternating)")
    parser.add_argument("--requests", type=int, default=4000, help="requests per round")
    parser.add_argument("--seconds", type=float, default=10.0, help="time cap per round")
    parser.add_argument("--serve", type=int, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve)
        return

    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = subprocess.Popen([sys.executable, __file__, "--serve", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    clients = max(1, min(3, (os.cpu_count() or 2) - 1))
    try:
        wait_for_server(port, server)
        same_answer(port)
        totals = {NATIVE_PATH: [0, 0.0], PYTHON_PATH: [0, 0.0]}
        with multiprocessing.Pool(clients) as pool:
            for path in (NATIVE_PATH, PYTHON_PATH):  # warm-up
                load(pool, port, path, args.requests // 4, clients, args.seconds)
            for i in range(args.rounds):
                order = (NATIVE_PATH, PYTHON_PATH) if i % 2 == 0 else (PYTHON_PATH, NATIVE_PATH)
                for path in order:
                    done, elapsed = load(pool, port, path, args.requests, clients, args.seconds)
                    totals[path][0] += done
                    totals[path][1] += elapsed
    finally:
        server.terminate()
        server.wait(timeout=10)
    native = totals[NATIVE_PATH][0] / totals[NATIVE_PATH][1]
    python = totals[PYTHON_PATH][0] / totals[PYTHON_PATH][1]
    print(f"content route, {clients} client process(es), {args.rounds} rounds of {args.requests} requests each")
    print(f"  our endpoint:          {native:9.0f} requests/s")
    print(f"  hand-written endpoint: {python:9.0f} requests/s")
    print(f"  ratio (ours / hand-written): {native / python:.3f}  (goal >= 0.98)")


if __name__ == "__main__":
    logging.basicConfig(level=logging.WARNING)
    main()
