"""Daemon threads inside our calls when the interpreter exits.

At exit the interpreter ends a daemon thread that asks for the GIL back,
through our C++ frames when the thread is inside one of our calls that runs
Python code: in the developer's code we call, in a finaliser that a reference
we drop starts, in a factory we call while handling its own error. The
process must end as it does with a daemon thread of pure Python: status 0,
its output whole (an atexit handler's included), nothing on stderr.

Each row's `work()` runs in a loop in several daemon threads; the developer
code it reaches sleeps a little (so giving up the GIL) while our frames are on
the stack, so exit finds the threads there. One interpreter per row imports
once and forks a child per round, which starts the threads and exits.
"""
import json
import os
import subprocess
import sys
import textwrap

import pytest

HEADER = textwrap.dedent('''
    import asyncio, dataclasses, sys, threading, time
    from typing import Any, List
    from zindora.fields.card import Card, InputCard

    def pause():
        time.sleep(0.0005)

    @dataclasses.dataclass
    class Slow(InputCard):
        name: str = "slow"
        text: str = ""

        def set_output(self, data):
            pause()
            super().set_output(data)

        def parse(self, data):
            pause()
            return data

        async def aparse(self, data):
            await asyncio.sleep(0)
            pause()  # inside the native coroutine's step
            return data

        def generate(self):
            pause()
            return {"card": "Slow", "data": {"text": self.text}}

    @dataclasses.dataclass
    class Holder(Card):
        name: str = "holder"
        items: List[Card] = dataclasses.field(default_factory=list)

        def children(self):
            return [self, *self.items]
''')

FOOTER = textwrap.dedent('''
    def loop():
        while True:
            work()

    def one_round():
        import atexit
        atexit.register(print, "atexit ran", flush=True)
        setup = globals().get("before_threads")
        if setup:
            setup()
        for _ in range(4):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.1)
        print("exiting", flush=True)
        sys.exit(0)

    import json, os, sys, tempfile
    # Once, before the rounds: what the first call imports is imported here,
    # so the rounds' threads are inside our calls, not in an import (where
    # another extension's frames, which no unwind may pass, can lie).
    work()
    results = []
    for _ in range(int(sys.argv[1])):
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            pid = os.fork()
            if pid == 0:
                os.dup2(out.fileno(), 1)
                os.dup2(err.fileno(), 2)
                one_round()
            status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            out.seek(0)
            err.seek(0)
            results.append([status, out.read().decode(), err.read().decode()[-2000:]])
    print(json.dumps(results))
''')

ROWS = {
    # The schema library's turn is held (and waited for) at exit.
    "agent": '''
        @dataclasses.dataclass
        class Described(Card):
            title: str = ""

            @classmethod
            def json_schema(cls, *args, **kwargs):
                pause()
                return super().json_schema(*args, **kwargs)

        def work():
            Described.as_agent()
    ''',
    "agent of a shipped card": '''
        from zindora.fields.containers.box import BoxCard

        def work():
            BoxCard.as_agent()
    ''',
    "diff": '''
        def work():
            Slow().diff(Slow(text="other"))
    ''',
    "apply patch": '''
        a, b = Slow(), Slow(text="other")
        patch = a.diff(b)

        def work():
            a.apply_patch(patch)
    ''',
    "compilation": '''
        from zindora.fields.card import qexcompile

        @qexcompile
        class Compiled(Slow):
            def __init__(self, name):
                super().__init__(name=name, text="compiled")

        card = Compiled("c")

        def work():
            card.generate()
    ''',
    "fill": '''
        board = Holder(items=[Slow(), Slow(name="second")])

        def work():
            board.fill({"slow": {"text": "x"}, "second": {"text": "y"}})
    ''',
    "parse": '''
        board = Holder(items=[Slow(), Slow(name="second")])

        def work():
            board.parse_all({"slow": 1, "second": 2})
    ''',
    "coroutine": '''
        board = Holder(items=[Slow(), Slow(name="second")])

        def work():
            asyncio.run(board.aparse_all({"slow": 1, "second": 2}))
    ''',
    "event emission": '''
        from zindora.hub.centrifuge_helpers.tallowin import SIOLikeWrapper

        class Client:
            async def publish(self, request):
                await asyncio.sleep(0.0005)
                pause()

        wrapper = SIOLikeWrapper(Client())

        async def emit_some():
            for _ in range(20):
                await wrapper.emit("update", {"n": 1}, to="room")

        def work():
            asyncio.run(emit_some())
    ''',
    # A reference we drop starts a finaliser (a __del__ that sleeps): from
    # a document the developer's generate() made, and from what set_output
    # answered.
    "finaliser of a document value": '''
        class Lingering(str):
            def __del__(self):
                time.sleep(0.002)

        @dataclasses.dataclass
        class Doc(Slow):
            def generate(self):
                return {"card": "Doc", "data": {"text": Lingering(self.text)}}

        def work():
            Doc().diff(Doc(text="other"))
    ''',
    "finaliser of what set_output answered": '''
        class Lingering(str):
            def __del__(self):
                time.sleep(0.002)

        @dataclasses.dataclass
        class Answering(Slow):
            def set_output(self, data):
                super().set_output(data)
                return Lingering("x")

        board = Holder(items=[Answering(name="in"), Answering(name="second")])

        def work():
            board.fill({"in": {"text": "x"}, "second": {"text": "y"}})
    ''',
    # The agent's schema fails in a default factory, which is run again to
    # name the field: the factory calls our code both times.
    "factory run again after its failure": '''
        def failing_factory():
            Slow().diff(Slow(text="other"))
            raise ValueError("no default")

        @dataclasses.dataclass
        class Failing(Card):
            title: str = ""
            tags: List[str] = dataclasses.field(default_factory=failing_factory)

        def work():
            try:
                Failing.as_agent()
            except ValueError:
                pass
    ''',
    # Once a subinterpreter exists, PyGILState_Check() answers yes in every
    # thread: a thread that lost the interpreter must be told apart anyway.
    "after a subinterpreter was made": '''
        try:
            import _interpreters as subinterpreters
        except ImportError:
            import _xxsubinterpreters as subinterpreters

        def before_threads():
            subinterpreters.create()

        def work():
            Slow().diff(Slow(text="other"))
    ''',
}


# AddressSanitizer follows only the unwinds it starts (a C++ throw). The one
# libc starts leaves the redzones of the frames it skipped poisoned, and where
# the sanitizer's own no-return hook runs over that stack (before any rethrow
# of ours on the unwind's way out, so in every row) it may report them, or
# fail its own check of them: which round and row depends on where exit finds
# each thread. What these rows test, that the process ends quietly, is
# tested by the runs without the sanitizer.

# Rounds per row: rows whose fault showed only now and then get more.
ROUNDS = {"finaliser of a document value": 10, "finaliser of what set_output answered": 10,
          "factory run again after its failure": 10}


@pytest.mark.parametrize("row", list(ROWS))
def test_daemon_thread_inside_our_call_at_exit_ends_quietly(row):
    if os.environ.get("ZINDORA_SANITIZED"):
        pytest.skip("AddressSanitizer reports stale redzones after an unwind that libc started")
    code = HEADER + textwrap.dedent(ROWS[row]) + FOOTER
    rounds = ROUNDS.get(row, 4)
    proc = subprocess.run([sys.executable, "-W", "ignore::DeprecationWarning", "-c", code, str(rounds)],
                          capture_output=True, text=True, timeout=240)
    assert proc.returncode == 0, proc.stderr[-2000:]
    results = json.loads(proc.stdout)
    assert results == [[0, "exiting\natexit ran\n", ""]] * rounds
