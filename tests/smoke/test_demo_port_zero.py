"""`--port 0`: the demo takes a free port and its banner names that port."""
import os
import re
import subprocess
import sys
import tempfile
import time

import requests

from serving_helpers import DEMO, end_process


def test_port_zero_banner_names_the_port_the_demo_serves_on():
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        proc = subprocess.Popen([sys.executable, str(DEMO), "--port", "0"], stdout=out, stderr=err, text=True,
                                env={**os.environ, "PYTHONUNBUFFERED": "1"})
        try:
            banner, deadline = None, time.monotonic() + 60
            while banner is None and proc.poll() is None and time.monotonic() < deadline:
                time.sleep(0.1)
                out.seek(0)
                banner = re.search(r"zindora demo on http://127\.0\.0\.1:(\d+)/ ", out.read())
            err.seek(0)
            assert banner, f"no banner; the demo wrote:\n{err.read()}"
            base = f"http://127.0.0.1:{banner[1]}"
            assert int(banner[1]) > 0
            answer = requests.get(base + "/api/content/counter", timeout=10)
            assert answer.status_code == 200 and answer.json()["card"] == "ShelfCard"
            out.seek(0)
            assert f"curl -X POST -d by=2 {base}/api/ajax_content/increment" in out.read()
        finally:
            end_process(proc)
