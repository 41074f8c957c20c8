"""Checkpoint and asset transfer: the plain HTTP(S) download."""
import os
import sys
import tempfile
import urllib.request
from typing import Optional

_CHUNK = 1 << 16
_PROGRESS_MIN_BYTES = 1 << 20  # files smaller than this download silently


def _progress(name: str, done: int, total: Optional[int]) -> None:
    if total:
        line = f"\rDownloading {name}: {done * 100 // total:3d}% ({done / 2**20:.1f} of {total / 2**20:.1f} MiB)"
    else:
        line = f"\rDownloading {name}: {done / 2**20:.1f} MiB"
    sys.stderr.write(line)
    sys.stderr.flush()


def url_download_file(url: str, cached_path: str, timeout: float = 60.0) -> str:
    """Downloads `url` to the file `cached_path` and returns that path.

    The body goes to a temporary file beside `cached_path`, which replaces
    `cached_path` only once the whole body has arrived, so a failed download
    leaves no partial file behind. Fetches again even when `cached_path`
    exists. Raises on an HTTP error status, a network failure or a body
    shorter than announced. Shows progress on a terminal for large files.
    """
    directory = os.path.dirname(os.path.abspath(cached_path))
    name = os.path.basename(cached_path)
    fd, part = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=directory)
    try:
        with os.fdopen(fd, "wb") as out, urllib.request.urlopen(url, timeout=timeout) as response:
            length = response.headers.get("Content-Length")
            total = int(length) if length and length.isdigit() else None
            show = sys.stderr.isatty() and (total is None or total >= _PROGRESS_MIN_BYTES)
            done = 0
            while True:
                chunk = response.read(_CHUNK)
                if not chunk:
                    break
                out.write(chunk)
                done += len(chunk)
                if show:
                    _progress(name, done, total)
            if show:
                sys.stderr.write("\n")
            if total is not None and done != total:
                raise OSError(f"Download of {url} ended after {done} of {total} bytes")
        os.replace(part, cached_path)
    except BaseException:
        try:
            os.remove(part)
        except FileNotFoundError:
            pass
        raise
    return cached_path
