"""Card documents and content responses: our native path against the same
work done through dataclasses-json and FastAPI's encoder, in one run.

    python bench/documents.py [--rounds 15] [--part documents|route|all]
    python bench/documents.py --part guard --against OTHER_PYTHON [--rounds 15]

(a) documents: `card.generate()` against the document as dataclasses-json
    builds it (`{"card": tag, "data": card.to_dict()}`), on a page of 1,200
    nested cards and on a 1,000-row table; the floor beside them is rebuilding
    the same tree of dicts and lists in C (`pickle.loads`, `json.loads`).
(c) guard: `card.generate()` with this interpreter's zindora against another
    build (an interpreter with e.g. an older build installed, `--against`),
    each in a worker process of its own, on the pages of (a) and on a chain
    of 200 sections, one guarded level each: what a change to the native
    walks (their depth guard) costs per document. Not part of `all`.
(b) route: requests/s of the content route of one real uvicorn server on
    127.0.0.1 per page, our endpoint against the same page served through
    the dataclasses-json path (to_dict, then FastAPI's jsonable_encoder).

Every round runs both sides back to back, in alternating order; the ratios
(theirs / ours for times, ours / theirs for requests/s) are printed as
min / median / max over the rounds. Each side's output is compared with the
other's in the same run (documents by value, key order and type; response
bodies byte for byte) before anything is timed.
Goals: documents >= 30x; large-page route >= 5x; small-page route >= 0.98.
For (c) the ratio is the other build's time / this one's (1 = same cost).
"""
import argparse
import dataclasses
import json
import os
import pickle
import statistics
import sys
import time
from typing import Any, List, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from zindora.fields.card import Card  # noqa: E402


# ---- the pages ------------------------------------------------------------------------------------


@dataclasses.dataclass
class Note(Card):
    name: str = "note"
    title: str = ""
    text: str = ""
    level: int = 0
    tags: List[str] = dataclasses.field(default_factory=list)
    use_socketio_support: bool = False
    centrifuge_channel: Optional[str] = None


@dataclasses.dataclass
class Section(Card):
    name: str = "section"
    title: str = ""
    cards: List[Card] = dataclasses.field(default_factory=list)
    sx: dict = dataclasses.field(default_factory=dict)


@dataclasses.dataclass
class Grid(Card):
    """A table as a developer card: header, rows of text cells with a card
    cell, one link per row."""

    name: str = "grid"
    headers: List[List[Any]] = dataclasses.field(default_factory=list)
    rows: List[List[Any]] = dataclasses.field(default_factory=list)
    row_urls: List[Optional[str]] = dataclasses.field(default_factory=list)
    sx: dict = dataclasses.field(default_factory=dict)


def large_page() -> Section:
    """1,200 cards: a root, 40 sections, 29 notes in each (1 + 40 + 1,160 = 1,201)."""
    return Section(name="root", title="Page", sx={"padding": 2}, cards=[
        Section(name=f"s{i}", title=f"Section {i}", sx={"margin": i}, cards=[
            Note(name=f"n{i}_{j}", title=f"Note {j}", text="Some text of a note.", level=j % 4,
                 tags=["a", "b"], centrifuge_channel=None if j % 2 else "chan")
            for j in range(29)])
        for i in range(40)])


def table_page() -> Grid:
    return Grid(headers=[["Name", "Age", "City", "Score", "Status"]],
                rows=[[f"person {i}", str(20 + i % 50), "Town", f"{i * 1.5:.1f}", Note(name=f"b{i}", title="ok")]
                      for i in range(1000)],
                row_urls=[f"/person/{i}" if i % 3 else None for i in range(1000)],
                sx={"maxHeight": 400})


def small_page() -> Note:
    return Note(title="Benchmark", text="The same page through two endpoints.", tags=["x"])


def library_document(card) -> dict:
    """The document as dataclasses-json builds it: the tag, then to_dict()."""
    tag = next(c.__name__ for c in card.__class__.__mro__ if "__dataclass_fields__" in c.__dict__)
    return {"card": tag, "data": card.to_dict()}


def same(a, b, path="$") -> None:
    if type(a) is not type(b):
        raise SystemExit(f"outputs differ at {path}: {type(a).__name__} != {type(b).__name__}")
    if isinstance(a, dict):
        if list(a) != list(b):
            raise SystemExit(f"outputs differ at {path}: keys {list(a)} != {list(b)}")
        for k in a:
            same(a[k], b[k], f"{path}[{k!r}]")
    elif isinstance(a, list):
        if len(a) != len(b):
            raise SystemExit(f"outputs differ at {path}: lengths")
        for i, (x, y) in enumerate(zip(a, b)):
            same(x, y, f"{path}[{i}]")
    elif a != b:
        raise SystemExit(f"outputs differ at {path}: {a!r} != {b!r}")


# ---- measuring ------------------------------------------------------------------------------------


def per_call(fn, budget: float) -> float:
    """Seconds per call of fn, over about `budget` seconds."""
    n, start = 0, time.perf_counter()
    while True:
        fn()
        n += 1
        elapsed = time.perf_counter() - start
        if elapsed >= budget:
            return elapsed / n


def spread(values) -> str:
    return f"{min(values):8.2f} {statistics.median(values):8.2f} {max(values):8.2f}"


def documents(rounds: int, budget: float) -> None:
    print("(a) documents: time per document; ratio = dataclasses-json / ours (goal >= 30)")
    print(f"{'page':<22}{'ours ms':>9}{'d-json ms':>11}   {'min':>8} {'median':>8} {'max':>8}   floor: C rebuild (pickle, json) vs d-json")
    for label, page in (("1,200 nested cards", large_page()), ("1,000-row table", table_page())):
        ours_doc, theirs_doc = page.generate(), library_document(page)
        same(ours_doc, theirs_doc)
        blob, text = pickle.dumps(ours_doc), json.dumps(ours_doc)
        ours_t, theirs_t, ratios = [], [], []
        for r in range(rounds):
            sides = [("ours", page.generate), ("theirs", lambda: library_document(page))]
            if r % 2:
                sides.reverse()
            times = {name: per_call(fn, budget) for name, fn in sides}
            ours_t.append(times["ours"])
            theirs_t.append(times["theirs"])
            ratios.append(times["theirs"] / times["ours"])
        floor_p = per_call(lambda: pickle.loads(blob), budget)
        floor_j = per_call(lambda: json.loads(text), budget)
        ours_m, theirs_m = statistics.median(ours_t), statistics.median(theirs_t)
        print(f"{label:<22}{ours_m * 1e3:>9.3f}{theirs_m * 1e3:>11.3f}   {spread(ratios)}   "
              f"{theirs_m / floor_p:.0f}x, {theirs_m / floor_j:.0f}x")


# ---- (c) one build against another -----------------------------------------------------------

def chain_page() -> Section:
    """200 sections each holding the next: the walk's guard at every level."""
    card = Section(name="s200", cards=[Note()])
    for i in range(199, 0, -1):
        card = Section(name=f"s{i}", cards=[card])
    return card


GUARD_PAGES = {"1,200 nested cards": large_page, "1,000-row table": table_page, "200 sections deep": chain_page}


def guard_worker(budget: float) -> None:
    """Answers each line read with the seconds per document of every page."""
    pages = {label: make() for label, make in GUARD_PAGES.items()}
    print(json.dumps({label: p.generate() == library_document(p) for label, p in pages.items()}), flush=True)
    for _ in sys.stdin:
        print(json.dumps({label: per_call(p.generate, budget) for label, p in pages.items()}), flush=True)


def guard(rounds: int, budget: float, against: str) -> None:
    import subprocess

    if not against:
        raise SystemExit("--part guard needs --against PYTHON, an interpreter with the build to compare with")
    sides = {name: subprocess.Popen([python, os.path.abspath(__file__), "--guard-worker", str(budget)],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
             for name, python in (("this", sys.executable), ("other", against))}
    try:
        for name, proc in sides.items():
            same_docs = json.loads(proc.stdout.readline())
            if not all(same_docs.values()):
                raise SystemExit(f"{name}: documents differ from dataclasses-json's: {same_docs}")
        times = {name: {label: [] for label in GUARD_PAGES} for name in sides}
        for r in range(rounds):
            order = list(sides) if r % 2 == 0 else list(sides)[::-1]
            for name in order:
                sides[name].stdin.write("go\n")
                sides[name].stdin.flush()
                for label, t in json.loads(sides[name].stdout.readline()).items():
                    times[name][label].append(t)
    finally:
        for proc in sides.values():
            proc.stdin.close()
            proc.wait()
    print(f"(c) guard: time per document, this build against {against}; ratio = other / this; {rounds} interleaved rounds")
    print(f"{'page':<22}{'this ms':>9}{'other ms':>10}   {'min':>8} {'median':>8} {'max':>8}")
    for label in GUARD_PAGES:
        ours, theirs = times["this"][label], times["other"][label]
        ratios = [o / t for t, o in zip(ours, theirs)]
        print(f"{label:<22}{statistics.median(ours) * 1e3:>9.3f}{statistics.median(theirs) * 1e3:>10.3f}   {spread(ratios)}")


# ---- (b) the content route ------------------------------------------------------------------------

PAGES = {"large": large_page, "table": table_page, "small": small_page}
PATH = "/api/content/page"
COOKIE = "uid=bench-user"


def serve(port: int, side: str, page_name: str) -> None:
    """One server per side and page, with the same single route: ours is the
    content endpoint on a page whose content is `generate()`; theirs is the
    same endpoint written in Python on a page whose content is the document
    as dataclasses-json builds it, encoded by FastAPI."""
    import logging

    import uvicorn
    from fastapi import FastAPI

    from zindora.async_page import AsyncPage
    from zindora.velmoor import Web

    root = PAGES[page_name]()
    web = Web({"page": AsyncPage(root)}, disable_serving=True, cookie_keys=["uid"])
    keys, options, logger = web.cookie_keys, web.cookie_options, web.error_logger
    app = FastAPI()
    if side == "ours":
        endpoint = Web.make_send_content("page", web.pages["page"], keys, cookie_options=options,
                                         error_logger=logger)
    else:
        class LibraryPage(AsyncPage):
            async def get_content(self, **data):
                return library_document(self.fields)

        page = LibraryPage(root)
        from loadgen import content_endpoint_by_hand
        endpoint = content_endpoint_by_hand("page", page, keys, options, logger)
    app.add_api_route(PATH, endpoint, methods=["GET"])
    logging.getLogger("uvicorn.error").setLevel(logging.WARNING)
    uvicorn.run(app, host="127.0.0.1", port=port, log_level="warning", access_log=False)


def route(rounds: int, seconds: float, pages) -> None:
    from loadgen import Load, Server, compare, cpu_note, spread

    print(f"(b) content route: requests/s over uvicorn, ratio = ours / dataclasses-json path; "
          f"{rounds} interleaved rounds of {seconds:g} s per side")
    print(f"{'page':<8}{'ours req/s':>12}{'d-json req/s':>14}   {'min':>7} {'median':>7} {'max':>7}   server CPU  goal")
    goals = {"large": ">= 5", "table": "", "small": ">= 0.98"}
    load = Load()
    lowest = 1.0
    try:
        for name in pages:
            sides = {"ours": Server(__file__, "ours", name), "theirs": Server(__file__, "theirs", name)}
            try:
                a = sides["ours"].get(PATH, COOKIE)
                b = sides["theirs"].get(PATH, COOKIE)
                if a != b:
                    raise SystemExit(f"{name}: the two servers answer differently")
                for s in sides.values():  # warm-up
                    load.round(s, PATH, COOKIE, min(1.0, seconds))
                ratios, rates, cpu_low = compare(load, {k: (v, PATH) for k, v in sides.items()}, COOKIE,
                                                 rounds, seconds, "ours", "theirs")
            finally:
                for s in sides.values():
                    s.stop()
            lowest = min(lowest, cpu_low)
            print(f"{name:<8}{statistics.median(rates['ours']):>12.0f}{statistics.median(rates['theirs']):>14.0f}"
                  f"   {spread(ratios)}   {cpu_low:10.2f}  {goals[name]}")
    finally:
        load.close()
    print(f"  {cpu_note(lowest)}; {load.clients} client processes x {load.connections} connections")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--rounds", type=int, default=15)
    ap.add_argument("--budget", type=float, default=0.3, help="seconds per side per round (documents)")
    ap.add_argument("--seconds", type=float, default=4.0, help="seconds per side per round (route)")
    ap.add_argument("--pages", default="large,table,small", help="pages of the route part")
    ap.add_argument("--part", choices=["documents", "route", "guard", "all"], default="all")
    ap.add_argument("--against", default="", help="the other interpreter (guard)")
    ap.add_argument("--serve", nargs=3, help=argparse.SUPPRESS)
    ap.add_argument("--guard-worker", type=float, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.guard_worker is not None:
        guard_worker(args.guard_worker)
        return
    if args.part == "guard":
        guard(args.rounds, args.budget, args.against)
        return
    if args.serve:
        serve(int(args.serve[0]), args.serve[1], args.serve[2])
        return
    if args.part in ("documents", "all"):
        documents(args.rounds, args.budget)
    if args.part in ("route", "all"):
        route(args.rounds, args.seconds, args.pages.split(","))


if __name__ == "__main__":
    main()
