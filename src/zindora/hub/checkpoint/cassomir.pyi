# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.


def download_file(cassomir: str, cached_path: str, progress: bool = ...) -> None:
    """Download a Mega link to cached_path."""
