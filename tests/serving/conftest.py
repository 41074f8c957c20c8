from pathlib import Path

import pytest

from serving_helpers import ServerProcess, pick_free_port

HERE = Path(__file__).parent


@pytest.fixture(scope="module")
def serve_app():
    """Starts ``serving_app.py`` in a given mode; yields the base URL."""
    started = []

    def start(mode, *extra):
        port = pick_free_port()
        base = f"http://127.0.0.1:{port}"
        server = ServerProcess([str(HERE / "serving_app.py"), mode, str(port), *extra], base + "/api/support/x")
        started.append(server)
        return base

    yield start
    for server in started:
        server.stop()
