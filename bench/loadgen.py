"""HTTP load for the route benchmarks (a helper module, not a benchmark).

Each side is its own uvicorn server process on 127.0.0.1 serving the same
application with the same route table, so both sides pay the same route
matching; only one server is under load at a time. A round loads one side
for a fixed time from persistent client processes: their connections are
opened before the timed window starts, and only responses completed inside
the window count. The server's own CPU time over the window is read from
/proc, so a round where the server was not the bottleneck shows.

`mixed_load` sends a mix of different requests, each with the status it
should get, on keep-alive connections, and counts what came back: statuses,
unexpected ones, connections the server dropped and errors.
"""
import asyncio
import collections
import http.client
import multiprocessing
import os
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.request
from typing import Counter, Dict, List, Optional, Sequence, Tuple

CLOCK_TICKS = os.sysconf("SC_CLK_TCK") if hasattr(os, "sysconf") else 100


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """`python <script> --serve <port> <args...>` until stopped."""

    def __init__(self, script: str, *args: str):
        self.port = free_port()
        self.proc = subprocess.Popen([sys.executable, script, "--serve", str(self.port), *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit(f"the benchmark server {args} exited early")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                return
            except OSError:
                time.sleep(0.1)
        self.stop()
        raise SystemExit("the benchmark server did not start")

    def cpu_seconds(self) -> float:
        try:
            with open(f"/proc/{self.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
        except OSError:
            return float("nan")

    def get(self, path: str, cookie: str) -> Tuple[int, List[Tuple[str, str]], bytes]:
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", headers={"Cookie": cookie})
        with urllib.request.urlopen(request, timeout=30) as resp:
            headers = [(k.lower(), v) for k, v in resp.headers.items() if k.lower() not in ("date", "server")]
            return resp.status, headers, resp.read()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


async def _connection(port: int, request: bytes, start: float, end: float) -> int:
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    done = 0
    try:
        while time.time() < start:
            await asyncio.sleep(min(0.01, max(0.0, start - time.time())))
        while True:
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
            if not head.startswith(b"HTTP/1.1 200"):
                raise RuntimeError(head.decode(errors="replace"))
            length = 0
            for line in head.split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            await reader.readexactly(length)
            now = time.time()
            if now > end:
                break
            done += 1
    finally:
        writer.close()
    return done


def _client(job) -> int:
    port, path, cookie, connections, start, end = job
    request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nCookie: {cookie}\r\n\r\n".encode()

    async def run():
        return sum(await asyncio.gather(*(_connection(port, request, start, end) for _ in range(connections))))

    return asyncio.run(run())


class Load:
    def __init__(self, clients: int = 0, connections: int = 8):
        self.clients = clients or max(1, min(3, (os.cpu_count() or 2) - 1))
        self.connections = connections
        self.pool = multiprocessing.Pool(self.clients)

    def round(self, server: Server, path: str, cookie: str, seconds: float) -> Tuple[float, float]:
        """(requests/s, server CPU share) of one timed window."""
        start = time.time() + 0.3  # every connection is open by then
        end = start + seconds
        pending = self.pool.map_async(_client, [(server.port, path, cookie, self.connections, start, end)]
                                      * self.clients)
        while time.time() < start:
            time.sleep(0.001)
        cpu0 = server.cpu_seconds()
        while time.time() < end:
            time.sleep(0.005)
        cpu1 = server.cpu_seconds()
        done = sum(pending.get())
        return done / seconds, (cpu1 - cpu0) / seconds

    def close(self) -> None:
        self.pool.close()
        self.pool.join()


def compare(load: Load, sides: Dict[str, Tuple[Server, str]], cookie: str, rounds: int, seconds: float,
            ours: str, theirs: str):
    """Interleaved rounds (order alternating); returns per-round ratios ours/theirs,
    the requests/s of each side, and the lowest server CPU share seen."""
    ratios: List[float] = []
    rates: Dict[str, List[float]] = {ours: [], theirs: []}
    cpu_low = 1.0
    for r in range(rounds):
        order: Sequence[str] = (ours, theirs) if r % 2 == 0 else (theirs, ours)
        got = {}
        for name in order:
            server, path = sides[name]
            rate, cpu = load.round(server, path, cookie, seconds)
            got[name] = rate
            cpu_low = min(cpu_low, cpu)
        rates[ours].append(got[ours])
        rates[theirs].append(got[theirs])
        ratios.append(got[ours] / got[theirs])
    return ratios, rates, cpu_low


def content_endpoint_by_hand(path: str, page, keys, options, logger, *, finish_json: bool = False):
    """The content endpoint written in Python, to compare ours with: the same
    page call and cookies; with `finish_json`, the same finished response for
    a plain JSON document."""
    from fastapi import Request, Response
    from fastapi.responses import JSONResponse

    async def send_content(request: Request, response: Response):
        data = {k: v for k, v in request.cookies.items() if k in keys}
        data.update(request.query_params)
        data["request"] = request
        data["response"] = response
        try:
            content = await page.get_content(**data)
        except Exception:
            logger.exception("GET content error: path=%s page=%s", path, type(page).__name__)
            raise
        for key in keys:
            if key in data:
                response.set_cookie(key=key, value=data[key], **options)
        if finish_json and type(content) is dict and not response.status_code:
            sent = JSONResponse(content)
            sent.headers.raw.extend(response.headers.raw)
            return sent
        return content

    return send_content


def spread(values) -> str:
    return f"{min(values):7.3f} {statistics.median(values):7.3f} {max(values):7.3f}"


def cpu_note(cpu_low: float) -> str:
    if cpu_low != cpu_low:
        return "server CPU: not measurable here"
    note = f"lowest server CPU share in a round: {cpu_low:.2f}"
    if cpu_low < 0.85:
        note += "  (below 0.85: the server was not the bottleneck; the ratios are not decisive)"
    return note


# ---- a mix of requests on keep-alive connections -----------------------------------------------

# (method, path, body, content type or None, the status it should get)
MixedRequest = Tuple[str, str, bytes, Optional[str], int]


class CountingConnection(http.client.HTTPConnection):
    """A keep-alive connection that counts its connects: when the server drops
    it, the next request silently opens a new one, which shows here."""

    def __init__(self, port: int, timeout: float = 60):
        super().__init__("127.0.0.1", port, timeout=timeout)
        self.opened = 0

    def connect(self):
        self.opened += 1
        super().connect()

    def exchange(self, method: str, path: str, body: bytes = b"", content_type: Optional[str] = None) -> int:
        self.request(method, path, body=body or None, headers={"Content-Type": content_type} if content_type else {})
        response = self.getresponse()
        response.read()
        return response.status


class MixedLoadResult:
    def __init__(self):
        self.sent = 0
        self.statuses: Counter[int] = collections.Counter()
        self.unexpected: Counter[Tuple[str, str, int, int]] = collections.Counter()  # method, path, wanted, got
        self.reconnects = 0  # connections the server closed after a response
        self.errors: Counter[str] = collections.Counter()  # requests that failed: reset, dropped, timed out
        self.lock = threading.Lock()


def mixed_load(port: int, mix: Sequence[MixedRequest], seconds: float, connections: int = 4,
               max_requests: Optional[int] = None) -> MixedLoadResult:
    """Each connection (a thread with its own keep-alive connection) sends the
    requests of `mix` in turn, starting at its own offset, until `seconds` have
    passed or it has sent `max_requests`. After a failed request it goes on
    with a new connection, so a long run counts every failure."""
    result = MixedLoadResult()
    deadline = time.monotonic() + seconds

    def run(offset: int) -> None:
        conn = CountingConnection(port)
        sent = 0
        while time.monotonic() < deadline and (max_requests is None or sent < max_requests):
            method, path, body, content_type, wanted = mix[(offset + sent) % len(mix)]
            sent += 1
            try:
                got = conn.exchange(method, path, body, content_type)
            except Exception as exc:
                with result.lock:
                    result.errors[f"{method} {path.split('?')[0]}: {type(exc).__name__}: {exc}"] += 1
                    result.reconnects += max(0, conn.opened - 1)
                conn.close()
                conn = CountingConnection(port)
                continue
            with result.lock:
                result.statuses[got] += 1
                if got != wanted:
                    result.unexpected[(method, path.split("?")[0], wanted, got)] += 1
        conn.close()
        with result.lock:
            result.sent += sent
            result.reconnects += max(0, conn.opened - 1)

    threads = [threading.Thread(target=run, args=(n * max(1, len(mix) // connections),)) for n in range(connections)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return result
