"""Prints every Socket.IO event a zindora application sends, as it arrives:
the bundled front end has no Socket.IO client, so this is the way to see them.

    .venv/bin/python examples/watch_events.py [http://127.0.0.1:8008]

Ctrl+C disconnects and stops it. With no Socket.IO server at the address it
says so in one line and exits with status 1.
"""
import sys

URL = sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8008"
STOPPED = "stopped listening on " + URL

try:
    import asyncio
    import json
    import signal
    from typing import Optional

    import socketio
except KeyboardInterrupt:  # Ctrl+C while it starts: its imports take a moment
    print(STOPPED, flush=True)
    sys.exit(0)

# The client's own events: older python-socketio releases (5.4.1 among them)
# hand them to the catch-all handler too, "connect" and "disconnect" with no data.
CLIENT_EVENTS = ("connect", "connect_error", "disconnect")


def cannot_connect(url: str, error: BaseException) -> str:
    """The one line that says why the watch could not begin."""
    # A refused connection shows as an OSError among the causes.
    cause = error.__cause__ or error.__context__
    while cause is not None and not isinstance(cause, OSError):
        cause = cause.__cause__ or cause.__context__
    what = "nothing answers there" if cause is not None else "it answers, but not as a Socket.IO server"
    return (f"watch_events.py: cannot watch {url}: {what}. Start the demo (python examples/demo.py) "
            f"or give the address of an application that runs Socket.IO: python {sys.argv[0]} http://HOST:PORT")


async def watch(url: str) -> Optional[str]:
    """Prints the events until Ctrl+C; what went wrong when it cannot begin."""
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
    except socketio.exceptions.ConnectionError as exc:
        return cannot_connect(url, exc)
    except asyncio.CancelledError:
        print("stopped listening on", url, flush=True)
    finally:
        await client.disconnect()
    return None


if __name__ == "__main__":
    try:
        sys.exit(asyncio.run(watch(URL)))  # a text is printed to stderr, with status 1
    except KeyboardInterrupt:  # before the watch began
        print(STOPPED, flush=True)
