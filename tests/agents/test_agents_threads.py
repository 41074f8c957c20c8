"""Card.as_agent from several threads at once, as a web framework's thread
pool calls it: no thread ever sees a class that the schema generation reaches
changed (field types, the schema library's caches), not during the calls and
not after them, and every call's instructions are those of a call made alone."""
import json
import subprocess
import sys
import textwrap

# In a fresh interpreter, so no earlier call in the process has described the
# classes. Agent threads call as_agent on a developer's card and on the
# shipped cards it reaches; reader threads keep reading those classes while
# the agents run, with the interpreter switching threads as often as it can.
# Every loop is bounded by a count.
PROBE = textwrap.dedent('''
    import dataclasses, json, sys, threading, warnings
    from typing import List, Optional

    from zindora.fields.card import Card
    from zindora.fields.common.lumisk import ImageEmbedCard
    from zindora.fields.containers.box import BoxCard
    from zindora.fields.containers.table import TableCard
    from zindora.types import AgentSubTask

    # Fields the schema cannot describe (style records) warn from every thread.
    warnings.simplefilter("ignore")

    @dataclasses.dataclass
    class Page(Card):
        """A page of boxes, tables and a picture."""

        title: str
        highlights: BoxCard
        tables: List[TableCard] = dataclasses.field(default_factory=list)
        picture: Optional[ImageEmbedCard] = None

    AGENT_THREADS, CALLS, READER_THREADS, READS = [int(a) for a in sys.argv[1:]]
    CARDS = [Page, BoxCard, TableCard, ImageEmbedCard]
    WATCHED = [Page, BoxCard, TableCard, ImageEmbedCard, AgentSubTask]

    def state(cls):
        types = [(f.name, f.type) for f in dataclasses.fields(cls)]
        caches = {k: len(v) for k, v in vars(cls).items()
                  if k.startswith("_JsonSchemaMixin__") and isinstance(v, (dict, list))}
        return types, caches

    declared = {cls: state(cls) for cls in WATCHED}

    def changed(cls):
        types, caches = state(cls)
        then_types, then_caches = declared[cls]
        return (any(a[1] is not b[1] for a, b in zip(types, then_types)) or caches != then_caches)

    alone = {cls: cls.as_agent().instructions for cls in CARDS}
    unchanged_alone = not any(changed(cls) for cls in WATCHED)

    seen_changed = [0] * READER_THREADS
    reads = [0] * READER_THREADS
    wrong = [0] * AGENT_THREADS
    failed = []
    agents_done = threading.Event()
    start = threading.Barrier(AGENT_THREADS + READER_THREADS)

    def agent(i):
        start.wait()
        try:
            for n in range(CALLS):
                cls = CARDS[(i + n) % len(CARDS)]
                if cls.as_agent().instructions != alone[cls]:
                    wrong[i] += 1
        except BaseException as e:
            failed.append(f"{type(e).__name__}: {e}")

    def reader(i):
        start.wait()
        for _ in range(READS):
            if agents_done.is_set():
                break
            reads[i] += 1
            seen_changed[i] += sum(changed(cls) for cls in WATCHED)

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
        "unchanged_alone": unchanged_alone,
        "failed": failed,
        "wrong_schemas": sum(wrong),
        "reads": sum(reads),
        "seen_changed": sum(seen_changed),
        "changed_after": sorted(cls.__name__ for cls in WATCHED if changed(cls)),
    }))
''')


def test_agents_in_threads_never_show_a_changed_class():
    proc = subprocess.run([sys.executable, "-c", PROBE, "3", "40", "2", "100000"], capture_output=True, text=True,
                          timeout=600)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    report = json.loads(proc.stdout)
    assert report["failed"] == []
    # The readers ran alongside the agents, and saw every class as declared.
    assert report["reads"] > 0
    assert report["seen_changed"] == 0
    assert report["changed_after"] == []
    assert report["wrong_schemas"] == 0
    # A call made alone changes nothing either (the sub-task type included).
    assert report["unchanged_alone"]
