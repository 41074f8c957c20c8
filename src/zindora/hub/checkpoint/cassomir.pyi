# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from zindora.hub.checkpoint.pretrained_checkpoint import FileLocation
from zindora.hub.checkpoint.pretrained_checkpoint import PretrainedCheckpoint

def download_file(cassomir: str, cached_path: str, progress: bool = ...) -> None: ...
