"""Prints every Socket.IO event a zindora application sends, as it arrives:
the bundled front end has no Socket.IO client, so this is the way to see them.

    .venv/bin/python examples/watch_events.py [http://127.0.0.1:8008]

Ctrl+C disconnects and stops it.
"""
import asyncio
import json
import signal
import sys

import socketio

# The client's own events: older python-socketio releases (5.4.1 among them)
# hand them to the catch-all handler too, "connect" and "disconnect" with no data.
CLIENT_EVENTS = ("connect", "connect_error", "disconnect")


async def watch(url: str) -> None:
    # Ctrl+C cancels this coroutine, on every Python (asyncio.run does so only
    # from 3.11 on; on 3.10 it would stop the loop before the disconnect
    # below ran). The client's own handler would cancel every task instead.
    task = asyncio.current_task()
    assert task is not None
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, task.cancel)
    client = socketio.AsyncClient(handle_sigint=False)

    @client.on("*")
    async def any_event(event: str, *data: object) -> None:
        if event in CLIENT_EVENTS:
            return
        print(event, *map(json.dumps, data), flush=True)

    try:
        await client.connect(url, transports=["websocket"])
        print("listening on", url, flush=True)
        # Shielded: Ctrl+C cancels this wait, not the client's read loop,
        # which the disconnect below ends.
        await asyncio.shield(client.wait())
    except asyncio.CancelledError:
        print("stopped listening on", url, flush=True)
    finally:
        await client.disconnect()


if __name__ == "__main__":
    url = sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8008"
    try:
        asyncio.run(watch(url))
    except KeyboardInterrupt:  # before the watch began
        print("stopped listening on", url, flush=True)
