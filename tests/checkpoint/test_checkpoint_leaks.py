"""Leak check of the checkpoint back-ends: over many calls, the reference
counts of the arguments and the traced memory stay where they were. The
commands and the library are in-process stand-ins here, so only our own code
is measured."""
import os
import subprocess
import pytest

from zindora.hub.checkpoint import cassomir, rclone

from leak_check import assert_steady, raising, repeat

CALLS = 3000


class FakeSubprocess:
    CalledProcessError = subprocess.CalledProcessError

    def __init__(self, link):
        self.link = link

    def check_output(self, cmd):
        return b"gdrive:\n" if cmd[1] == "listremotes" else self.link

    def run(self, cmd, check=False):
        return None


class FakeMega:
    def login(self):
        return self

    def download_url(self, url, dest_path=None):
        path = os.path.join(dest_path, "m.ckpt")
        with open(path, "wb") as f:
            f.write(b"w")
        return path


path = "/data/model.bin"
folder = "host_models"
link = "https://mega.nz/file/x"


def operations(tmp_path):
    """name -> (stand-ins to install, the call)."""
    good = FakeSubprocess(b"https://drive.google.com/open?id=ID1\n")
    bad = FakeSubprocess(b"https://elsewhere/ID1\n")
    target = str(tmp_path / "m.ckpt")
    return {
        "host_file": ({"subprocess": good}, lambda: rclone.host_file(path, folder)),
        "host_file-bad-link": ({"subprocess": bad}, lambda: raising(rclone.host_file, path, folder)),
        "host_file-type-error": ({}, lambda: raising(rclone.host_file, path, 5)),
        "download_file": ({"Mega": FakeMega}, lambda: cassomir.download_file(link, target)),
        "download_file-missing-library": ({"Mega": None}, lambda: raising(cassomir.download_file, link, target)),
    }


NAMES = ["host_file", "host_file-bad-link", "host_file-type-error", "download_file", "download_file-missing-library"]


@pytest.mark.parametrize("name", NAMES)
def test_does_not_leak(tmp_path, monkeypatch, name):
    stand_ins, call = operations(tmp_path)[name]
    for attr, value in stand_ins.items():
        module = rclone if attr == "subprocess" else cassomir
        if value is None:
            monkeypatch.delattr(module, attr, raising=False)
        else:
            monkeypatch.setattr(module, attr, value, raising=False)
    assert_steady(repeat(call), [path, folder, link], calls=CALLS, warmup=100, traced_warmup=100)
