"""Runs a snippet in a fresh interpreter: a crash there fails one test
instead of the whole run, and module imports stay out of this process."""
import subprocess
import sys
import textwrap


def run_isolated(code: str, timeout: float = 300) -> str:
    """Runs `code`; answers its standard output, failing on any other end
    than a clean exit (a crash shows as a negative return code)."""
    proc = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          timeout=timeout)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stdout}\n{proc.stderr}"
    return proc.stdout
