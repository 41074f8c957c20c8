"""Daemon threads inside our calls when the interpreter exits.

At exit the interpreter ends a daemon thread that asks for the GIL back by
unwinding its stack, through our C++ frames when the thread is inside one of
our calls that runs Python code. The process must end as it does with a daemon
thread of pure Python: status 0, nothing on stderr.

Each row's `work()` runs in a loop in several daemon threads; the developer
code it reaches sleeps a little (so giving up the GIL) while our frames are on
the stack, so exit finds the threads there.
"""
import os
import subprocess
import sys
import textwrap

import pytest

HEADER = textwrap.dedent('''
    import asyncio, dataclasses, threading, time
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

    for _ in range(4):
        threading.Thread(target=loop, daemon=True).start()
    time.sleep(0.3)
    print("exiting", flush=True)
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
}


# AddressSanitizer follows only the unwinds it starts (a C++ throw). The one
# libc starts leaves the redzones of the frames it skipped poisoned, and where
# the sanitizer's own no-return hook runs above such a frame (the compiled
# card's cleanup, above our call helper) it reports them.
SANITIZER_FALSE_REPORT = {"compilation"}


@pytest.mark.parametrize("row", list(ROWS))
def test_daemon_thread_inside_our_call_at_exit_ends_quietly(row):
    if os.environ.get("ZINDORA_SANITIZED") and row in SANITIZER_FALSE_REPORT:
        pytest.skip("AddressSanitizer reports stale redzones after an unwind that libc started")
    code = HEADER + textwrap.dedent(ROWS[row]) + FOOTER
    for _ in range(3):
        proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert (proc.returncode, proc.stdout, proc.stderr) == (0, "exiting\n", ""), proc.stderr[-2000:]
