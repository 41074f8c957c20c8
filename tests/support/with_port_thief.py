"""Runs a Python program with a port thief (port_thief.py) watching the
sockets of the program's own process, where it binds: every port the program
has the system pick and then frees is taken at once. What the thief watches and
takes is reported on stderr, one "port thief: ..." line each.

Usage: python with_port_thief.py PROGRAM [ARGS...]
"""
import runpy
import sys
from pathlib import Path

from port_thief import PortThief

PortThief(setattr, report=lambda message: print(message, file=sys.stderr, flush=True))
sys.argv = sys.argv[1:]
sys.path[0] = str(Path(sys.argv[0]).resolve().parent)  # its sibling modules import as when it runs alone
runpy.run_path(sys.argv[0], run_name="__main__")
