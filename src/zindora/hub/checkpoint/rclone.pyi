# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from parse import parse
from typing import Union
from zindora.hub.checkpoint.pretrained_checkpoint import FileLocation
from zindora.hub.checkpoint.pretrained_checkpoint import PretrainedCheckpoint
import os
import subprocess

def host_file(cached_path: Union[str, os.PathLike[str]], folder_name: str = ...) -> str:
    """curl https://rclone.org/install.sh | sudo bash
    rclone config
    """
