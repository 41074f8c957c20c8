"""Card agents in a child forked while a thread describes.

After fork() only the forking thread lives on. A turn held by another thread
must be free in the child, as Python's own locks are; one held by the forking
thread itself stays its own.
"""
import subprocess
import sys
import textwrap

import pytest

PROBE = textwrap.dedent('''
    import dataclasses, os, signal, sys, threading
    from zindora.fields.card import Card
    from zindora.fields.containers.box import BoxCard

    inside, release = threading.Event(), threading.Event()

    def child_makes_an_agent():
        signal.alarm(20)  # a child waiting for the turn ends here
        try:
            ok = BoxCard.as_agent().name == "BoxCard"
        except BaseException:
            ok = False
        os._exit(0 if ok else 3)

    def fork_and_wait():
        pid = os.fork()
        if pid == 0:
            child_makes_an_agent()
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

    @dataclasses.dataclass
    class Blocking(Card):
        title: str = ""

        @classmethod
        def json_schema(cls, *args, **kwargs):
            if sys.argv[1] == "forking thread":
                status.append(fork_and_wait())
            else:
                inside.set()
                release.wait(30)
            return super().json_schema(*args, **kwargs)

    status = []
    if sys.argv[1] == "forking thread":
        Blocking.as_agent()
    else:
        holder = threading.Thread(target=Blocking.as_agent)
        holder.start()
        assert inside.wait(30)
        status.append(fork_and_wait())
        release.set()
        holder.join(30)
    # The parent goes on as before.
    assert BoxCard.as_agent().name == "BoxCard"
    print(status[0])
''')


@pytest.mark.parametrize("holder", ["other thread", "forking thread"])
def test_a_forked_child_makes_agents(holder):
    proc = subprocess.run([sys.executable, "-W", "ignore", "-c", PROBE, holder], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "0"
