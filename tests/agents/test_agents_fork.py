"""Card agents in a child forked while a thread describes.

After fork() only the forking thread lives on. A turn held by another thread
must be free in the child, as Python's own locks are; one held by the forking
thread itself stays its own, and the child's threads wait for it and get it
when that thread gives it back, also where a thread that the fork left
behind was waiting for it.
"""
import subprocess
import sys
import textwrap

import pytest

PROBE = textwrap.dedent('''
    import dataclasses, os, signal, sys, threading, time
    from zindora.fields.card import Card
    from zindora.fields.containers.box import BoxCard

    mode = sys.argv[1]
    inside, release = threading.Event(), threading.Event()
    child = {}

    def makes_an_agent():
        try:
            return BoxCard.as_agent().name == "BoxCard"
        except BaseException:
            return False

    def fork_and_wait():
        pid = os.fork()
        if pid == 0:
            signal.alarm(20)  # a child waiting for the turn ends here
            if mode != "forking thread, another waiting":
                os._exit(0 if makes_an_agent() else 3)
            # A thread of the child's waits for the turn this thread holds;
            # it gets it once this thread's description ends, below.
            answer = []
            child["waiter"] = threading.Thread(target=lambda: answer.append(makes_an_agent()))
            child["answer"] = answer
            child["waiter"].start()
            time.sleep(0.1)
            return None
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

    @dataclasses.dataclass
    class Blocking(Card):
        title: str = ""

        @classmethod
        def json_schema(cls, *args, **kwargs):
            if mode == "other thread":
                inside.set()
                release.wait(30)
            else:
                if mode == "forking thread, another waiting":
                    # Waiting for the turn when the fork happens.
                    threading.Thread(target=makes_an_agent, daemon=True).start()
                    time.sleep(0.2)
                status.append(fork_and_wait())
            return super().json_schema(*args, **kwargs)

    status = []
    if mode == "other thread":
        holder = threading.Thread(target=Blocking.as_agent)
        holder.start()
        assert inside.wait(30)
        status.append(fork_and_wait())
        release.set()
        holder.join(30)
    else:
        Blocking.as_agent()
    if child:
        child["waiter"].join(20)
        # The turn is free again in the child: this thread takes it too.
        os._exit(0 if child["answer"] == [True] and makes_an_agent() else 3)
    # The parent goes on as before.
    assert BoxCard.as_agent().name == "BoxCard"
    print(status[0])
''')


@pytest.mark.parametrize("holder", ["other thread", "forking thread", "forking thread, another waiting"])
def test_a_forked_child_makes_agents(holder):
    proc = subprocess.run([sys.executable, "-W", "ignore", "-c", PROBE, holder], capture_output=True, text=True,
                          timeout=120)
    assert proc.returncode == 0, proc.stderr[-2000:]
    assert proc.stdout.strip() == "0"
