# Typed stub of a C++ module, written by scripts/make_stubs.py: do not edit.
from typing import Union
import os

def host_file(cached_path: Union[str, os.PathLike[str]], folder_name: str = ...) -> str:
    """curl https://rclone.org/install.sh | sudo bash
    rclone config
    """
