"""Cost of Card.as_agent on two builds of zindora, measured in one run.

    python bench/agent_calls.py --old OLD_PYTHON [--new NEW_PYTHON] [--calls N] [--rounds R]

OLD_PYTHON and NEW_PYTHON are the interpreters of two virtual environments,
each with its build installed (NEW_PYTHON defaults to this interpreter).
For each card (BoxCard, TableCard, and a developer's card holding
`Optional[BoxCard]` and `List[TableCard]`), each round starts one fresh
process per side, in alternating order; a process times its first call
(which imports and fills what later calls reuse) apart from the N steady
calls after it, and reports the first call's time, the steady calls' median
and the agent's instructions. Prints, for the first call and for steady
calls, the median times and the ratio new / old as min / median / max over
the rounds (at most 1.0: the new build is no slower), and checks that both
sides give the same instructions, byte for byte.
"""
import argparse
import json
import statistics
import subprocess
import sys
import textwrap

MEASURE = textwrap.dedent('''
    import dataclasses, json, sys, time, warnings
    from typing import List, Optional
    from zindora.fields.card import Card
    from zindora.fields.containers.box import BoxCard
    from zindora.fields.containers.table import TableCard

    warnings.simplefilter("ignore")

    @dataclasses.dataclass
    class Report(Card):
        """A report with a highlighted box and tables."""

        title: str = ""
        highlight: Optional[BoxCard] = None
        tables: List[TableCard] = dataclasses.field(default_factory=list)

    card = {"BoxCard": BoxCard, "TableCard": TableCard, "Report": Report}[sys.argv[1]]
    calls = int(sys.argv[2])
    start = time.perf_counter()
    instructions = card.as_agent().instructions  # imports and fills what the rest reuse
    first = time.perf_counter() - start
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        agent = card.as_agent()
        times.append(time.perf_counter() - start)
        assert agent.instructions == instructions
    times.sort()
    print(json.dumps({"first": first, "per_call": times[len(times) // 2], "instructions": instructions}))
''')

CARDS = ["BoxCard", "TableCard", "Report"]


def measure(python, card, calls):
    proc = subprocess.run([python, "-c", MEASURE, card, str(calls)], capture_output=True, text=True, check=True)
    return json.loads(proc.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--old", required=True, help="python of the environment with the old build")
    parser.add_argument("--new", default=sys.executable, help="python of the environment with the new build")
    parser.add_argument("--calls", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()

    same = True
    print(f"{'card':<10} {'call':<7} {'old ms':>8} {'new ms':>8}   new/old min / median / max")
    for card in CARDS:
        times = {(side, kind): [] for side in ("old", "new") for kind in ("first", "per_call")}
        for r in range(args.rounds):
            sides = [("old", args.old), ("new", args.new)]
            if r % 2:
                sides.reverse()
            got = {name: measure(python, card, args.calls) for name, python in sides}
            if got["old"]["instructions"] != got["new"]["instructions"]:
                same = False
            for (side, kind), values in times.items():
                values.append(got[side][kind])
        for kind, label in (("first", "first"), ("per_call", "steady")):
            old, new = times["old", kind], times["new", kind]
            ratios = [n / o for n, o in zip(new, old)]
            print(f"{card:<10} {label:<7} {statistics.median(old) * 1e3:8.3f} {statistics.median(new) * 1e3:8.3f}"
                  f"   {min(ratios):.2f} / {statistics.median(ratios):.2f} / {max(ratios):.2f}")
    print("instructions identical on both sides:", "yes" if same else "NO")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
