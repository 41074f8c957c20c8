"""The first page, served without the Socket.IO server's packet log.

    .venv/bin/python examples/quiet_logs.py

The Socket.IO server logs every packet it sends or receives, payload
included, at INFO. It sets the level of its loggers only when they have none,
so levels set before `Web.run` builds the server stay.
"""
import logging
import runpy
from pathlib import Path

for name in ("socketio.server", "engineio.server"):
    logging.getLogger(name).setLevel(logging.WARNING)

runpy.run_path(str(Path(__file__).with_name("first_page.py")), run_name="__main__")
