from pathlib import Path

import pytest

from serving_helpers import serve_program

HERE = Path(__file__).parent


@pytest.fixture(scope="module")
def serve_app():
    """Starts ``serving_app.py`` in a given mode; yields the base URL."""
    started = []

    def start(mode, *extra):
        server = serve_program([str(HERE / "serving_app.py"), mode, *extra], "/api/support/x")
        started.append(server)
        return server.base

    yield start
    for server in started:
        server.stop()
