"""Runs a Python program whose uvicorn serves on a socket the test bound and
handed down, whatever host and port the program asks for: uvicorn.run is given
the socket's file descriptor, which it takes in their place.

Usage: python serve_on_socket.py FD PROGRAM [ARGS...]
"""
import runpy
import socket
import sys
from pathlib import Path

import uvicorn

fd = int(sys.argv[1])
run = uvicorn.run

# uvicorn takes a socket given by its descriptor for a Unix socket, so the event
# loop leaves Nagle's algorithm on for the connections it accepts, and each
# answer on a kept-alive connection waits for a delayed acknowledgement. Turned
# off on the listening socket, it is off on every connection accepted from it.
with socket.fromfd(fd, socket.AF_INET, socket.SOCK_STREAM) as listening:  # a copy of the descriptor
    listening.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def run_on_socket(app, **options):
    run(app, **{**options, "fd": fd})


uvicorn.run = run_on_socket
sys.argv = sys.argv[2:]
sys.path[0] = str(Path(sys.argv[0]).resolve().parent)  # its sibling modules import as when it runs alone
runpy.run_path(sys.argv[0], run_name="__main__")
