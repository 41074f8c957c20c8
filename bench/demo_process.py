"""Starts examples/demo.py for the benchmarks: with --port 0, so the system
picks the port and the demo, which binds it once, names it in its banner."""
import re
import subprocess
import sys
import time
from pathlib import Path

DEMO = Path(__file__).resolve().parents[1] / "examples" / "demo.py"
BANNER = re.compile(r"zindora demo on http://127\.0\.0\.1:(\d+)/ ")


def start_demo(log):
    """(process, port) of the demo writing to the open file `log`."""
    proc = subprocess.Popen([sys.executable, "-u", str(DEMO), "--port", "0"], stdout=log, stderr=log)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        found = BANNER.search(Path(log.name).read_text(errors="replace"))
        if found:
            return proc, int(found[1])
        if proc.poll() is not None:
            raise SystemExit(f"the demo exited with {proc.returncode}:\n{Path(log.name).read_text()}")
        time.sleep(0.1)
    proc.terminate()
    raise SystemExit("the demo did not start")
