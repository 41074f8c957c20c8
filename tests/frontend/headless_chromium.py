"""A headless Chromium driven over the DevTools protocol on 127.0.0.1.

Only the system's own browser binary is used; nothing is downloaded.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Dict, List, Optional

import pytest
import requests
import websocket
from serving_helpers import end_process

BINARIES = ("chromium", "chromium-browser")

# Without the background-networking switches the browser keeps dialling out,
# which a closed network answers with a stream of refused connections.
FLAGS = (
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-quic",
    "--no-first-run",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
)


def find_chromium() -> Optional[str]:
    for name in BINARIES:
        path = shutil.which(name)
        if path:
            return path
    return None


# The marks of every browser test module: skipped without a browser, and in
# the sanitizer pass, whose runtime preloaded into every process breaks it.
NEEDS_BROWSER = [
    pytest.mark.skipif(find_chromium() is None, reason="no chromium binary on PATH (apt-get install chromium)"),
    pytest.mark.skipif(bool(os.environ.get("ZINDORA_SANITIZED")),
                       reason="the headless browser cannot run with the sanitizer runtime preloaded"),
]


@dataclass
class PageLoad:
    """What one navigation fetched, and what the page showed afterwards."""

    statuses: Dict[str, int] = field(default_factory=dict)  # URL -> HTTP status
    failed: List[str] = field(default_factory=list)  # URLs that got no response
    errors: List[str] = field(default_factory=list)  # uncaught script errors
    result: Any = None  # value of the readiness expression


def _describe(thrown: dict) -> str:
    details = thrown["params"]["exceptionDetails"]
    return details.get("exception", {}).get("description") or details.get("text", "")


class HeadlessChromium:
    """One browser with one tab; stopped by ``close``."""

    def __init__(self, binary: str, timeout: float = 30.0):
        self.timeout = timeout
        self._profile = tempfile.mkdtemp(prefix="zindora-chromium-")
        # Its chatter goes to a file: a full pipe would stall the browser.
        self._log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(
            [binary, *FLAGS, f"--user-data-dir={self._profile}",
             "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=self._log,
        )
        self._next_id = 0
        self._events: List[dict] = []
        try:
            port = self._debugging_port()
            tabs = requests.get(f"http://127.0.0.1:{port}/json/list", timeout=5).json()
            page = next(t for t in tabs if t["type"] == "page")
            # The browser refuses DevTools sockets that announce a web origin.
            self.ws = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=self.timeout,
                                                  suppress_origin=True)
            self.call("Page.enable")
            self.call("Network.enable")
            # Every load asks the server again, so each status is the server's answer.
            self.call("Network.setCacheDisabled", cacheDisabled=True)
            self.call("Runtime.enable")
        except BaseException:
            self.close()
            raise

    def _debugging_port(self) -> int:
        # The browser writes the port it picked into the profile once it listens.
        marker = Path(self._profile) / "DevToolsActivePort"
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                self._log.seek(0)
                raise RuntimeError(f"chromium exited with {self.proc.returncode}: {self._log.read()}")
            lines = marker.read_text().split("\n") if marker.exists() else []
            if lines and lines[0].strip().isdigit():
                return int(lines[0])
            time.sleep(0.05)
        raise RuntimeError("chromium did not open its debugging port")

    def call(self, method: str, **params) -> dict:
        self._next_id += 1
        ident = self._next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            message = json.loads(self.ws.recv())
            if message.get("id") == ident:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message.get("result", {})
            if "method" in message:
                self._events.append(message)

    def evaluate(self, expression: str) -> Any:
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def load(self, url: str, ready: str) -> PageLoad:
        """Opens ``url`` and waits until the script expression ``ready`` gives
        a truthy value; returns that value with the navigation's traffic."""
        self._events.clear()
        loader = self.call("Page.navigate", url=url).get("loaderId")
        deadline = time.monotonic() + self.timeout
        value = None
        while time.monotonic() < deadline:
            # Until the new document has loaded, the old one would answer;
            # evaluating also takes in the events that arrived meanwhile.
            loaded = any(e["method"] == "Page.loadEventFired" for e in self._events)
            value = self.evaluate(ready)
            if loaded and value:
                break
            thrown = [e for e in self._events if e["method"] == "Runtime.exceptionThrown"]
            if thrown:
                raise AssertionError(f"{url}: script error: {_describe(thrown[0])}")
            time.sleep(0.05)
        else:
            raise AssertionError(f"{url}: page not ready within {self.timeout}s ({ready})")
        self.evaluate("0")  # collect the events that arrived meanwhile
        return self._page_load(loader, value)

    def _page_load(self, loader: Optional[str], value: Any) -> PageLoad:
        load = PageLoad(result=value)
        urls = {}
        for event in self._events:
            method, params = event["method"], event.get("params", {})
            if loader and params.get("loaderId", loader) != loader:
                continue  # left over from an earlier page
            if method == "Network.requestWillBeSent":
                urls[params["requestId"]] = params["request"]["url"]
            elif method == "Network.responseReceived":
                load.statuses[params["response"]["url"]] = params["response"]["status"]
            elif method == "Network.loadingFailed":
                load.failed.append(urls.get(params["requestId"], params["requestId"]))
            elif method == "Runtime.exceptionThrown":
                load.errors.append(_describe(event))
        return load

    def close(self) -> None:
        ws = getattr(self, "ws", None)
        if ws is not None:
            ws.close()
        end_process(self.proc)
        self._log.close()
        # The browser's helper processes may still write into the profile
        # for a moment after the main one has ended.
        for _ in range(50):
            try:
                shutil.rmtree(self._profile)
                return
            except FileNotFoundError:
                return
            except OSError:
                time.sleep(0.1)
        shutil.rmtree(self._profile, ignore_errors=True)
