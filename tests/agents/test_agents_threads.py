"""Card.as_agent from several threads at once, as a web framework's thread
pool calls it, from a fresh start so the first descriptions race: every
call's instructions are those of calls made one after another, and a reader
thread never sees a class change beyond what describing it may change (its
library caches filling, its text field types resolving: library_state.py).
Classes made afresh round after round race their first descriptions too.
An override that makes an agent itself, while its own agent is made, does
not wait for itself."""
import subprocess
import sys
import textwrap

from fresh_process import run_probe

# Agent threads call as_agent on a developer's card and on the shipped cards
# it reaches; reader threads keep reading those classes while the agents
# run, with the interpreter switching threads as often as it can. Every loop
# is bounded by a count. With no thread counts the probe makes every agent
# once, in turn, and reports the instructions and the classes' final state.
PROBE = textwrap.dedent('''
    import dataclasses, json, sys, threading, warnings
    from typing import List, Optional

    from zindora.fields.card import Card
    from zindora.fields.common.lumisk import ImageEmbedCard
    from zindora.fields.containers.box import BoxCard
    from zindora.fields.containers.table import TableCard
    from zindora.types import AgentSubTask
    import library_state as ls

    # Fields the schema cannot describe (style records) warn from every thread.
    warnings.simplefilter("ignore")

    @dataclasses.dataclass
    class Page(Card):
        """A page of boxes, tables and a picture."""

        title: str
        highlights: "BoxCard"
        tables: List[TableCard] = dataclasses.field(default_factory=list)
        picture: Optional[ImageEmbedCard] = None

    CARDS = [Page, BoxCard, TableCard, ImageEmbedCard]
    WATCHED = set(CARDS) | {AgentSubTask, Card}
    declared = ls.snapshot(WATCHED)

    def final_state():
        return {c.__qualname__: {f.name: repr(f.type) for f in dataclasses.fields(c)}
                for c in WATCHED if dataclasses.is_dataclass(c)}

    if len(sys.argv) == 1:
        print(json.dumps({"instructions": {c.__name__: c.as_agent().instructions for c in CARDS},
                          "types": final_state()}))
        sys.exit(0)

    AGENT_THREADS, CALLS, READER_THREADS, READS = [int(a) for a in sys.argv[1:]]
    wrong = [[] for _ in range(AGENT_THREADS)]
    failed, seen_changes, reads = [], set(), [0] * READER_THREADS
    agents_done = threading.Event()
    start = threading.Barrier(AGENT_THREADS + READER_THREADS)
    results = {c.__name__: set() for c in CARDS}

    def agent(i):
        start.wait()
        try:
            for n in range(CALLS):
                cls = CARDS[(i + n) % len(CARDS)]
                results[cls.__name__].add(cls.as_agent().instructions)
        except BaseException as e:
            failed.append(f"{type(e).__name__}: {e}")

    def reader(i):
        start.wait()
        for _ in range(READS):
            if agents_done.is_set():
                break
            reads[i] += 1
            now = ls.snapshot(WATCHED)
            made = ls.made_since(declared, Card)  # after the snapshot: every record it lists
            seen_changes.update(ls.changes(declared, now, made, record_base=Card))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)
    try:
        agents = [threading.Thread(target=agent, args=(i,)) for i in range(AGENT_THREADS)]
        readers = [threading.Thread(target=reader, args=(i,)) for i in range(READER_THREADS)]
        for t in agents + readers:
            t.start()
        for t in agents:
            t.join()
        agents_done.set()
        for t in readers:
            t.join()
    finally:
        sys.setswitchinterval(interval)

    print(json.dumps({
        "failed": failed,
        "instructions": {k: sorted(v) for k, v in results.items()},
        "reads": sum(reads),
        "seen_changes": sorted(seen_changes),
        "changed_after": ls.changes(declared, ls.snapshot(WATCHED), ls.made_since(declared, Card),
                                    record_base=Card),
        "types": final_state(),
    }))
''')


def run(*counts):
    return run_probe(PROBE, *counts, timeout=600)


def test_agents_in_threads_give_the_sequential_result_and_change_only_what_the_library_does():
    sequential = run()
    report = run(3, 40, 2, 2000)
    assert report["failed"] == []
    assert report["instructions"] == {k: [v] for k, v in sequential["instructions"].items()}
    # The readers ran alongside the agents, and saw no change beyond the library's.
    assert report["reads"] > 0
    assert report["seen_changes"] == []
    assert report["changed_after"] == []
    # The library resolved the text types as it does in calls made in turn.
    assert report["types"] == sequential["types"]


def test_an_override_that_makes_an_agent_does_not_wait_for_itself():
    code = textwrap.dedent('''
        import dataclasses, threading
        from zindora.fields.card import Card

        @dataclasses.dataclass
        class Inner(Card):
            text: str = ""

        @dataclasses.dataclass
        class Outer(Card):
            title: str = ""

            @classmethod
            def json_schema(cls, *args, **kwargs):
                schema = super().json_schema(*args, **kwargs)
                return {**schema, "x-inner": Inner.as_agent().name}

        results = []
        threads = [threading.Thread(target=lambda: results.append(Outer.as_agent().instructions))
                   for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        assert len(set(results)) == 1 and len(results) == 4, results
        assert '"x-inner": "Inner"' in results[0]
        print("ok")
    ''')
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0 and proc.stdout.strip() == "ok", proc.stderr


# Round after round, fresh classes of the same names and shapes: the agent
# threads start together on each round's card, so every round the first
# descriptions of its records race. The first round runs alone, as the
# sequential answer.
ROUNDS = textwrap.dedent('''
    import dataclasses, json, sys, threading, warnings
    from typing import List, Optional
    from dataclasses_jsonschema import JsonSchemaMixin
    from zindora.fields.card import Card
    from zindora.fields.containers.box import BoxCard

    warnings.simplefilter("ignore")
    THREADS, ROUNDS = int(sys.argv[1]), int(sys.argv[2])

    def make_card():
        @dataclasses.dataclass
        class Spot(JsonSchemaMixin):
            """A place on the page."""
            x: "int" = 0
            tags: "List[str]" = dataclasses.field(default_factory=list)

        @dataclasses.dataclass
        class Marker(Card):
            """A marked spot."""
            spot: "Spot" = dataclasses.field(default_factory=Spot)
            near: "List[Spot]" = dataclasses.field(default_factory=list)

        @dataclasses.dataclass
        class Map(Card):
            """Markers and a box on a map."""
            markers: "List[Marker]" = dataclasses.field(default_factory=list)
            legend: "Optional[BoxCard]" = None
            home: "Optional[Spot]" = None
            inset: "Optional[Map]" = None

        # Their texts resolve in the module: this round's classes.
        globals().update(Spot=Spot, Marker=Marker, Map=Map)
        return Map

    expected = make_card().as_agent().instructions
    wrong, failed = 0, []
    for _ in range(ROUNDS):
        card = make_card()
        start = threading.Barrier(THREADS)
        got = []

        def agent():
            start.wait()
            try:
                got.append(card.as_agent().instructions)
            except BaseException as e:
                failed.append(f"{type(e).__name__}: {e}")

        threads = [threading.Thread(target=agent) for _ in range(THREADS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        wrong += sum(g != expected for g in got)
    print(json.dumps({"wrong": wrong, "failed": failed}))
''')


def test_fresh_classes_described_at_once_give_the_sequential_result():
    interval = "import sys; sys.setswitchinterval(1e-6)\n"
    assert run_probe(interval + ROUNDS, 4, 150, timeout=600) == {"wrong": 0, "failed": []}
