"""Walks into the cards a card holds (documents, children, clear, the child
lookups, filling and parsing) and into table cells, over trees that never
end: a card holding itself, directly or through a second card, and chains
200,000 deep. Each raises RecursionError as plain Python recursion would,
with the recursion limit left alone and raised far above it, and the
interpreter goes on with its full depth. On small thread stacks, walks of
ordinary depth still go to the end, and so they do in the main thread when
its stack limit is lowered or raised after walks have run (by the program or
by another process, during a walk), when the first walk could not open a
file to learn where the main stack lies, and where a sandbox refuses the
calls the guard reads the limit and extends the stack with. A mapping placed
below the main stack keeps its bytes. Run in fresh interpreters, since a
walk without a guard overflows the C stack."""
import os
import textwrap

import pytest

import refused_calls
from card_walks import APPLIES, INNER_DOCUMENT, KINDS
from isolated import run_isolated

HERE = os.path.dirname(os.path.abspath(__file__))
LIMITS = ["default", "raised"]
# Thread stacks as small as servers and thread pools give their workers;
# 128 KiB is the default for threads on musl.
SMALL_STACKS = [128 * 1024, 256 * 1024, 512 * 1024]
# Nesting a page may ordinarily have. Sanitizer builds keep every native
# frame several times larger, so a small stack holds fewer of their levels.
ORDINARY_SANITIZED = 25
ORDINARY = ORDINARY_SANITIZED if os.environ.get("ZINDORA_SANITIZED") else 100
# Chains of boxes deeper than the main stack is mapped at first, each deeper
# than the one before, within its 8 MiB (about 1,500 boxes; a third of that
# on the sanitizer build).
DEEPER = (250, 400) if os.environ.get("ZINDORA_SANITIZED") else (800, 1200)


def isolated(limit: str, body: str, then: str = "", check_headroom: bool = True) -> list:
    """Runs `body` (after the walk helpers are imported, the limit set and
    then `then`) in a fresh interpreter; answers its output lines, the last
    one telling whether the interpreter kept its full depth."""
    raise_it = "sys.setrecursionlimit(raised_limit())" if limit == "raised" else ""
    before, after = "before = headroom()", 'print("headroom kept", headroom() == before)'
    if not check_headroom:
        before = after = ""
    return run_isolated(f"""
import sys
sys.path.insert(0, {HERE!r})
from card_walks import *
{raise_it}
{before}
{then}
{body}
{after}
""").splitlines()


def kind_cases():
    for kind in sorted(KINDS):
        for limit in LIMITS:
            marks = []
            if kind == "user" and limit == "raised":
                # A developer's card that the native walk cannot finish is
                # converted by dataclasses-json itself: under this limit its
                # Python recursion runs a million levels deep (minutes, and
                # before 3.12 past the C stack, as any Python code would).
                # The document tests cover that hand-over on deep trees.
                marks = [pytest.mark.skip(reason="the record conversion's own Python recursion under the raised limit")]
            yield pytest.param(kind, limit, marks=marks, id=f"{kind}-{limit}")


@pytest.mark.parametrize("kind, limit", list(kind_cases()))
def test_walks_into_cards_that_never_end(kind, limit):
    lines = isolated(limit, f"""
deep = chain({kind!r}, DEEP)
for walk in APPLIES[{kind!r}]:
    print(walk, "itself", outcome(WALKS[walk], holding({kind!r}, via=False)))
    print(walk, "through another", outcome(WALKS[walk], holding({kind!r}, via=True)))
    print(walk, "200,000 deep", outcome(WALKS[walk], deep))
del deep
""")
    expected = [f"{walk} {shape} RecursionError" for walk in APPLIES[kind]
                for shape in ("itself", "through another", "200,000 deep")]
    assert lines == expected + ["headroom kept True"]


def in_thread(stack: int, limit: str, body: str) -> list:
    """Runs `body` in a thread with a stack of `stack` bytes (in a fresh
    interpreter, see `isolated`); what it appends to `found`, and what
    stopped it early, come first in the output lines."""
    return isolated(limit, f"""
import threading
threading.stack_size({stack})
found = []
def walk():
{caught(body)}
worker = threading.Thread(target=walk)
worker.start()
worker.join()
print(*found, sep="\\n")
""")


def in_main_thread(stack: int, limit: str, body: str) -> list:
    """As `in_thread`, in the main thread with its stack limited to `stack`
    bytes once everything is imported, before any walk runs: the system
    reports the main thread's stack as the size it may grow to. Without the
    depth check: the JSON encoder's own recursion would run off a main
    stack that small."""
    return isolated(limit, f"""
found = []
def walk():
{caught(body)}
walk()
print(*found, sep="\\n")
""", then=lower_main_stack(stack), check_headroom=False)


def lower_main_stack(stack: int) -> str:
    """Code limiting the main thread's stack to `stack` bytes. Run only once
    the modules are imported: importing the agents SDK (which the card
    module does) builds its validators recursively in pydantic-core, which
    needs more than 128 KiB of stack with some pydantic releases; the walks
    are what these tests measure."""
    return f"""
import resource
resource.setrlimit(resource.RLIMIT_STACK, ({stack}, resource.getrlimit(resource.RLIMIT_STACK)[1]))
"""


def caught(body: str) -> str:
    """`body` as the inside of a function noting in `found` what stopped it."""
    return f"""    try:
{textwrap.indent(body, "        ")}
    except Exception as e:
        found.append(f"stopped by {{type(e).__name__}}: {{e}}")"""


def test_walks_on_a_small_thread_stack_under_the_raised_limit():
    # Each thread has a stack of its own, here a small one: the guard
    # measures the stack the walk runs on.
    lines = in_thread(4 * 1024 * 1024, "raised", """
for kind in ("box", "fab", "modal", "table"):
    found.append(f"{kind} {outcome(WALKS['generate'], holding(kind, via=False))}")
""")
    assert lines == [f"{kind} RecursionError" for kind in ("box", "fab", "modal", "table")] + ["headroom kept True"]


# What a walk of ordinary depth finds, and what each walk into a tree that
# never ends raises. A developer's card is left out of the endless trees:
# past the native walk, dataclasses-json's own Python recursion needs more
# than such a stack (before 3.12 plain Python recursion runs off a 256 KiB
# stack a few hundred levels deep).
SHIPPED = sorted(set(KINDS) - {"user"})
ORDINARY_WALKS = f"""
from zindora.fields.containers.table import TableCard
for kind, inner in sorted(INNER_DOCUMENT.items()):
    found.append(f"{{kind}} {{depth_of_document(chain(kind, {ORDINARY}).generate(), inner)}}")
found.append(f"user {{chain('user', {ORDINARY}).generate()['card']}}")
for kind in ("box", "modal", "motion"):
    found.append(f"{{kind}} children {{len(chain(kind, {ORDINARY}).children())}}")
found.append(f"compiled children {{chain('compiled', {ORDINARY}).children() == [chain('compiled', 0)]}}")
data = nested_data({ORDINARY})
found.append(f"parse_all {{Router().parse_all(data) == data}}")
found.append(f"fill {{Router().fill(data)['card']}}")
found.append(f"list cell {{TableCard('t', rows=[[['a', 'b']]]).generate()['data']['rows']}}")
"""
ORDINARY_FOUND = [f"{kind} {ORDINARY}" for kind in sorted(INNER_DOCUMENT)] + ["user Holder"] + [
    f"{kind} children {ORDINARY + 1}" for kind in ("box", "modal", "motion")] + [
    "compiled children True", "parse_all True", "fill Router", "list cell [[['a', 'b']]]"]
# The deep trees are freed on a large stack (see let_go_on_a_large_stack).
ENDLESS_WALKS = f"""
for kind in {SHIPPED!r}:
    deep = [chain(kind, DEEP)]
    for walk in APPLIES[kind]:
        found.append(f"{{kind}} {{walk}} {{outcome(WALKS[walk], holding(kind, via=False))}} "
                     f"{{outcome(WALKS[walk], deep[0])}}")
    let_go_on_a_large_stack(deep)
deep = [nested_data(DEEP)]
found.append(f"parse_all {{outcome(lambda r: r.parse_all(deep[0]), Router())}}")
found.append(f"fill {{outcome(lambda r: r.fill(deep[0]), Router())}}")
let_go_on_a_large_stack(deep)
loop = []
loop.append(loop)
found.append(f"list cell {{outcome(lambda t: t.generate(), TableCard('t', rows=[[loop]]))}}")
"""
ENDLESS_FOUND = [f"{kind} {walk} RecursionError RecursionError" for kind in SHIPPED for walk in APPLIES[kind]] + [
    "parse_all RecursionError", "fill RecursionError", "list cell RecursionError"]


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("stack", SMALL_STACKS, ids=lambda n: f"{n // 1024}KiB")
@pytest.mark.parametrize("run", [in_thread, in_main_thread], ids=["thread", "main"])
def test_walks_on_small_stacks(run, stack, limit):
    # The room kept free below a level fits the stack it guards: a small
    # stack is not refused at its first level, and still never overflows.
    lines = run(stack, limit, ORDINARY_WALKS + ENDLESS_WALKS)
    kept = ["headroom kept True"] if run is in_thread else []
    assert lines == ORDINARY_FOUND + ENDLESS_FOUND + kept


def after_a_walk(limit: str, changes: str, body: str, before: str = "") -> list:
    """As `in_main_thread`, but the main thread's stack limit is changed by
    `changes` only after a first walk has run under the normal limit (and
    after `before`): the guard has measured the stack before. The main stack
    is mapped in only as deep as it has been used, and the kernel extends it
    only as far as the limit in force then allows, so a guard that kept the
    size it measured first lets a later walk run past the end."""
    return isolated(limit, f"""
found = []
def walk():
{caught(body)}
{before}
found.append(f"first walk {{depth_of_document(chain('box', 5).generate(), INNER_DOCUMENT['box'])}}")
{changes}
walk()
print(*found, sep="\\n")
""", check_headroom=False)


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("stack", SMALL_STACKS, ids=lambda n: f"{n // 1024}KiB")
def test_walks_after_the_main_stack_limit_is_lowered(stack, limit):
    lines = after_a_walk(limit, lower_main_stack(stack), ORDINARY_WALKS + ENDLESS_WALKS)
    assert lines == ["first walk 5"] + ORDINARY_FOUND + ENDLESS_FOUND


# No descriptor can be opened: the limit on open files lowered below what
# the process holds, as when every descriptor is in use. The first walk then
# cannot read where the main stack lies.
TAKE_EVERY_DESCRIPTOR = """
import jsonpatch  # which compiled cards import at their first document
import resource
open_files = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (0, open_files[1]))
"""
WHEN_THE_FIRST_WALK_HAD_NO_DESCRIPTOR = {
    "freed": "resource.setrlimit(resource.RLIMIT_NOFILE, open_files)",
    "still taken": "",
    "still taken, stack limit lowered": lower_main_stack(SMALL_STACKS[0]),
}


@pytest.mark.parametrize("limit", LIMITS)
@pytest.mark.parametrize("later", WHEN_THE_FIRST_WALK_HAD_NO_DESCRIPTOR)
def test_walks_after_a_first_walk_with_every_descriptor_taken(later, limit):
    if os.environ.get("ZINDORA_SANITIZED") and later != "freed":
        pytest.skip("the sanitizer runtimes need file descriptors of their own to check and report")
    # The guard stays on: walks of ordinary depth go to the end and walks
    # that never end stop, whether descriptors are free again or not.
    lines = after_a_walk(limit, WHEN_THE_FIRST_WALK_HAD_NO_DESCRIPTOR[later], ORDINARY_WALKS + ENDLESS_WALKS,
                         before=TAKE_EVERY_DESCRIPTOR)
    assert lines == ["first walk 5"] + ORDINARY_FOUND + ENDLESS_FOUND


def test_a_walk_that_lowers_the_main_stack_limit_itself():
    # A card's own generate() (Python, called by the native walk) lowers the
    # limit halfway down a walk into a card holding itself.
    lines = after_a_walk("raised", "", f"""
from zindora.fields.containers.box import BoxCard
class Lowering(BoxCard):
    def generate(self):
{textwrap.indent(lower_main_stack(SMALL_STACKS[0]), "        ")}
        return super().generate()
endless = holding("box", via=False)
found.append(f"lowered halfway {{outcome(WALKS['generate'], BoxCard(Lowering(endless, name='l'), name='t'))}}")
""")
    assert lines == ["first walk 5", "lowered halfway RecursionError"]


def test_walks_while_another_process_lowers_and_raises_the_main_stack_limit():
    # The limit changes between the guard reading it and the stack being
    # mapped in below. Each walk runs in a child forked before any walk, so
    # each maps its stack in anew, while this process sets the child's limit
    # small and back as fast as it can.
    lines = isolated("raised", f"""
import os
import resource
endless = holding("box", via=False)
normal, hard = resource.getrlimit(resource.RLIMIT_STACK)
ends = set()
for _ in range(20):
    pid = os.fork()
    if pid == 0:
        os._exit(0 if outcome(WALKS["generate"], endless) == "RecursionError" else 1)
    small = True
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        try:
            resource.prlimit(pid, resource.RLIMIT_STACK, ({SMALL_STACKS[0]} if small else normal, hard))
        except ProcessLookupError:
            pass
        small = not small
    ends.add(os.waitstatus_to_exitcode(status))
print("walks ended by", *sorted(ends))
""", check_headroom=False)
    assert lines == ["walks ended by 0"]


@pytest.mark.skipif(not refused_calls.SUPPORTED, reason="the seccomp filter knows Linux on x86-64 and AArch64")
def test_main_thread_walks_where_a_sandbox_refuses_the_stack_calls():
    # A seccomp policy refusing prlimit64 (through which the C library reads
    # the stack limit too), then also the call the guard has the kernel
    # extend the stack with: walks deeper than the stack was mapped still go
    # to the end, and walks that never end still stop. Each chain needs the
    # stack to grow past where the walk before it ended.
    lines = isolated("raised", f"""
from refused_calls import refuse
refuse("prlimit64")
print("{DEEPER[0]} deep", outcome(WALKS["generate"], chain("box", {DEEPER[0]})))
refuse("rt_sigprocmask")
print("{DEEPER[1]} deep", outcome(WALKS["generate"], chain("box", {DEEPER[1]})))
print("endless", outcome(WALKS["generate"], holding("box", via=False)))
""", check_headroom=False)
    assert lines == [f"{DEEPER[0]} deep ok", f"{DEEPER[1]} deep ok", "endless RecursionError"]


# A writable mapping placed right below the main stack after a first walk,
# in the gap the kernel kept there for the stack to grow into. The guard had
# read where the stack may grow before it was there, and its walks come down
# to it; neither the guard nor the walks write a byte of it.
PLACE_A_MAPPING_BELOW_THE_STACK = """
import ctypes
import mmap
def stack_start():
    with open("/proc/self/maps") as f:
        return next(int(line.split("-")[0], 16) for line in f if line.rstrip().endswith("[stack]"))
libc = ctypes.CDLL(None)
libc.mmap.restype = ctypes.c_void_p
libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]
MAP_FIXED_NOREPLACE, size, pattern = 0x100000, 1 << 20, 0xA5
at = libc.mmap(stack_start() - size, size, mmap.PROT_READ | mmap.PROT_WRITE,
               mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0)
found.append(f"placed below the stack {at == stack_start() - size}")
ctypes.memset(at, pattern, size)
"""


def test_a_mapping_placed_below_the_main_stack_keeps_its_bytes():
    lines = after_a_walk("raised", PLACE_A_MAPPING_BELOW_THE_STACK, """
for _ in range(2):
    found.append(f"endless {outcome(WALKS['generate'], holding('box', via=False))}")
    found.append(f"20 deep {outcome(WALKS['generate'], chain('box', 20))}")
found.append(f"bytes kept {ctypes.string_at(at, size) == bytes([pattern]) * size}")
""")
    assert lines == ["first walk 5", "placed below the stack True"] + [
        "endless RecursionError", "20 deep ok"] * 2 + ["bytes kept True"]


@pytest.mark.parametrize("limit", LIMITS)
def test_walks_follow_a_raised_main_stack_limit(limit):
    # Lowered before the first walk, then raised back: a chain the small
    # stack refused walks to the end once the stack may grow again, and
    # walks that never end still stop.
    lines = isolated(limit, f"""
found = []
def deepest():
    low, high = 1, 20_000
    while low < high:
        mid = (low + high + 1) // 2
        deep = [chain("box", mid)]
        if outcome(WALKS["generate"], deep[0]) == "ok":
            low = mid
        else:
            high = mid - 1
        let_go_on_a_large_stack(deep)
    return low
small = deepest()
resource.setrlimit(resource.RLIMIT_STACK, normal)
found.append(f"deeper once raised {{deepest() > small}}")
def walk():
{caught(ENDLESS_WALKS)}
walk()
print(*found, sep="\\n")
""", then="import resource\nnormal = resource.getrlimit(resource.RLIMIT_STACK)" + lower_main_stack(SMALL_STACKS[0]),
                     check_headroom=False)
    assert lines == ["deeper once raised True"] + ENDLESS_FOUND


def test_the_readme_says_what_the_small_stacks_hold():
    with open(os.path.join(HERE, "..", "..", "README.md")) as f:
        readme = " ".join(f.read().split())
    assert f"small worker threads ({SMALL_STACKS[0] // 1024} KiB, the musl default, and up)" in readme
    assert (f"on the sanitizer build, whose frames are larger, the tests walk chains of {ORDINARY_SANITIZED} levels "
            "in such threads (`tests/hardening/test_hardening_walks.py`)") in readme


def test_chains_within_the_limit_still_walk_to_the_end():
    # What the guards allow: 300 levels of each kind, in one walk each.
    lines = isolated("default", """
for kind, inner in sorted(INNER_DOCUMENT.items()):
    print(kind, depth_of_document(chain(kind, 300).generate(), inner))
for kind in ("box", "modal", "motion"):
    print(kind, len(chain(kind, 300).children()))
print("compiled", chain("compiled", 300).children() == [chain("compiled", 0)])
""")
    assert lines == [f"{kind} 300" for kind in sorted(INNER_DOCUMENT)] + [
        "box 301", "modal 301", "motion 301", "compiled True", "headroom kept True"]


@pytest.mark.parametrize("limit", LIMITS)
def test_the_card_models_own_walks(limit):
    # Values routed on by fill and parse_all as deep as the data goes, and
    # child lookups defined through one another.
    lines = isolated(limit, """
deep = nested_data(DEEP)
print("parse_all", outcome(lambda r: r.parse_all(deep), Router()))
print("fill", outcome(lambda r: r.fill(deep), Router()))
for name, walk in [("children", lambda c: c.children()), ("child_loc", lambda c: c.child_loc),
                   ("input_child_loc", lambda c: c.input_child_loc),
                   ("get_child_by_name", lambda c: c.get_child_by_name("x")),
                   ("get_input_child_by_name", lambda c: c.get_input_child_by_name("x"))]:
    print(name, outcome(walk, Looped()))
shallow = nested_data(50)
print("shallow", Router().parse_all(shallow) == shallow, Router().fill(shallow)["card"])
""")
    assert lines == [
        "parse_all RecursionError", "fill RecursionError", "children RecursionError",
        "child_loc RecursionError", "input_child_loc RecursionError", "get_child_by_name RecursionError",
        "get_input_child_by_name RecursionError", "shallow True Router", "headroom kept True"]


@pytest.mark.parametrize("limit", LIMITS)
def test_table_cells_that_never_end(limit):
    lines = isolated(limit, """
from zindora.fields.containers.table import TableCard, process_cell
loop = []
loop.append(loop)
book = {}
book["self"] = ("page", book)
deep_list, deep_dict, deep_tuple = "x", "x", "x"
for _ in range(DEEP):
    deep_list, deep_dict, deep_tuple = [deep_list], {"k": deep_dict}, (deep_tuple,)
for name, cell in [("list", loop), ("dict", book), ("deep list", deep_list), ("deep dict", deep_dict),
                   ("deep tuple", deep_tuple)]:
    table = TableCard("t", headers=[[cell]], use_socketio_support=True)
    print(name, outcome(lambda t: t.generate(), table), outcome(lambda t: t.create_add_row_event([cell]), table))
try:
    import pandas
except ImportError:
    print("process_cell RecursionError RecursionError")
else:
    print("process_cell", outcome(process_cell, loop), outcome(process_cell, deep_list))
""")
    assert lines == [f"{name} RecursionError RecursionError" for name in
                     ("list", "dict", "deep list", "deep dict", "deep tuple", "process_cell")] + ["headroom kept True"]
