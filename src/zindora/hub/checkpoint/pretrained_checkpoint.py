"""Checkpoints kept at a remote location and cached in a local file.

Transfer back-ends register themselves here when their module is imported:
an uploader in `PretrainedCheckpoint.UPLOADERS`, a downloader in
`PretrainedCheckpoint.DOWNLOADERS`, keyed by the `FileLocation` they serve.
"""
import os
from enum import Enum
from typing import Any, Callable, Dict, Optional

from . import url_download_file


class FileLocation(str, Enum):
    """Where a checkpoint file lives."""

    URL = "url"            # a plain HTTP(S) address
    RCLONE = "rclone"      # a file id on the rclone cloud-drive remote
    CASSOMIR = "cassomir"  # a Mega link


class PretrainedCheckpoint:
    """One checkpoint: its location kind, its remote reference (address, file
    id or link) and the local file it is cached in."""

    # location -> uploader(cached_path, folder_name) answering the remote reference
    UPLOADERS: Dict[FileLocation, Callable[..., str]] = {}
    # location -> downloader(remote reference, cached_path)
    DOWNLOADERS: Dict[FileLocation, Callable[..., object]] = {FileLocation.URL: url_download_file}

    def __init__(self, location: FileLocation, reference: Optional[str], cached_path: str) -> None:
        self.location = FileLocation(location)
        self.reference = reference
        self.cached_path = cached_path

    def _backend(self, registry: Dict[FileLocation, Callable[..., Any]], what: str) -> Callable[..., Any]:
        try:
            return registry[self.location]
        except KeyError:
            raise NotImplementedError(f"No {what} registered for {self.location.value} checkpoints") from None

    def fetch(self, force: bool = False) -> str:
        """Downloads the checkpoint unless it is cached already; answers the
        local path."""
        if force or not os.path.exists(self.cached_path):
            if self.reference is None:
                raise ValueError("The checkpoint has no remote reference to download from")
            self._backend(self.DOWNLOADERS, "downloader")(self.reference, self.cached_path)
        return self.cached_path

    def host(self, folder_name: Optional[str] = None) -> str:
        """Uploads the cached file; the answered remote reference is kept."""
        upload = self._backend(self.UPLOADERS, "uploader")
        args = (self.cached_path,) if folder_name is None else (self.cached_path, folder_name)
        self.reference = upload(*args)
        return self.reference
