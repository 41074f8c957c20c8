"""Prints every Socket.IO event a zindora application sends, as it arrives:
the bundled front end has no Socket.IO client, so this is the way to see them.

    .venv/bin/python examples/watch_events.py [http://127.0.0.1:8008]
"""
import asyncio
import json
import sys

import socketio


async def watch(url: str) -> None:
    client = socketio.AsyncClient()

    @client.on("*")
    async def any_event(event: str, data: object) -> None:
        print(event, json.dumps(data), flush=True)

    await client.connect(url, transports=["websocket"])
    print("listening on", url, flush=True)
    await client.wait()


if __name__ == "__main__":
    try:
        asyncio.run(watch(sys.argv[1] if len(sys.argv) > 1 else "http://127.0.0.1:8008"))
    except KeyboardInterrupt:
        pass
