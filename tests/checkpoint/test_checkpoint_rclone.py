"""host_file with the real rclone on a local "gdrive" remote (an alias set up
in a private config); the drive's link service is a recording stand-in."""
import os
import pathlib
import shutil
import subprocess

import pytest

from zindora.hub.checkpoint import rclone
from zindora.hub.checkpoint.pretrained_checkpoint import FileLocation, PretrainedCheckpoint

from checkpoint_helpers import RECORDING_RCLONE, executable, recorded_calls

REAL_RCLONE = shutil.which("rclone")
need_rclone = pytest.mark.skipif(REAL_RCLONE is None, reason="rclone is not installed (apt-get install rclone)")

INSTALL = ("Install rclone: \n"
           "                        curl https://rclone.org/install.sh | sudo bash\n"
           "                        rclone config\n"
           "                    ")
LINK = "https://drive.google.com/open?id=1AbC-d_E"


class Drive:
    def __init__(self, tmp_path, monkeypatch, remote="gdrive"):
        self.root = tmp_path / "drive"
        self.root.mkdir()
        self.config = tmp_path / "rclone.conf"
        self.configure(remote)
        monkeypatch.setenv("RCLONE_CONFIG", str(self.config))
        self.log = tmp_path / "calls.log"
        monkeypatch.setenv("RCLONE_CALLS", str(self.log))
        monkeypatch.setenv("LINK_OUTPUT", LINK)
        monkeypatch.setenv("REAL_RCLONE", REAL_RCLONE or "rclone")
        self.bin = tmp_path / "bin"
        self.monkeypatch = monkeypatch

    def configure(self, *remotes):
        self.config.write_text("".join(f"[{r}]\ntype = alias\nremote = {self.root}\n\n" for r in remotes))

    def with_link_service(self):
        """The recording stand-in first on PATH, in front of the real rclone."""
        executable(self.bin, "rclone", RECORDING_RCLONE)
        self.monkeypatch.setenv("PATH", f"{self.bin}{os.pathsep}{os.environ['PATH']}")
        return self

    def calls(self):
        return recorded_calls(self.log)


@pytest.fixture
def drive(tmp_path, monkeypatch):
    return Drive(tmp_path, monkeypatch)


@pytest.fixture
def local(tmp_path, monkeypatch):
    folder = tmp_path / "local"
    folder.mkdir()
    monkeypatch.chdir(folder)
    return folder


@need_rclone
@pytest.mark.parametrize("name", ["model.bin", "with space.ckpt", "quote'\"s.bin", "$(touch pwned).bin",
                                  "`touch pwned`;rm -rf x&.bin", "-P-looks-like-an-option", "a:b.bin", "*?[x].bin"])
@pytest.mark.parametrize("absolute", [True, False])
def test_upload_answers_file_id(drive, local, name, absolute):
    drive.with_link_service()
    (local / name).write_bytes(b"weights")
    given = str(local / name) if absolute else name
    assert rclone.host_file(given) == "1AbC-d_E"
    assert (drive.root / "host_models" / name).read_bytes() == b"weights"
    assert sorted(os.listdir(local)) == [name]  # nothing ran through a shell
    local_arg = given if absolute or ":" not in name else "./" + name
    assert drive.calls() == [["listremotes"],
                             ["copy", "-P", "--", local_arg, "gdrive:host_models"],
                             ["link", "--", "gdrive:host_models/" + name]]


@need_rclone
def test_folder_and_path_object(drive, local):
    drive.with_link_service()
    nested = local / "runs" / "best.pt"
    nested.parent.mkdir()
    nested.write_bytes(b"w")
    assert rclone.host_file(cached_path=nested, folder_name="ckpt/v1") == "1AbC-d_E"
    assert (drive.root / "ckpt" / "v1" / "best.pt").read_bytes() == b"w"
    assert drive.calls()[1:] == [["copy", "-P", "--", str(nested), "gdrive:ckpt/v1"],
                                 ["link", "--", "gdrive:ckpt/v1/best.pt"]]


@need_rclone
def test_path_ending_in_slash_links_the_folder(drive, local):
    drive.with_link_service()
    (local / "run").mkdir()
    (local / "run" / "w.bin").write_bytes(b"w")
    rclone.host_file(str(local / "run") + "/")
    assert (drive.root / "host_models" / "w.bin").exists()
    assert drive.calls()[-1] == ["link", "--", "gdrive:host_models/"]


@need_rclone
@pytest.mark.parametrize("remotes, passes", [
    ((), False),
    (("onedrive",), False),
    (("mygdrive",), True),   # the listing merely contains "gdrive:"; the copy then finds no such remote
    (("other", "gdrive"), True),
])
def test_remote_check(drive, local, remotes, passes):
    drive.with_link_service()
    drive.configure(*remotes)
    (local / "m.bin").write_bytes(b"w")
    if remotes == ("mygdrive",):
        with pytest.raises(subprocess.CalledProcessError):
            rclone.host_file("m.bin")
        assert [c[0] for c in drive.calls()] == ["listremotes", "copy"]
    elif passes:
        assert rclone.host_file("m.bin") == "1AbC-d_E"
    else:
        with pytest.raises(RuntimeError) as caught:
            rclone.host_file("m.bin")
        assert str(caught.value) == "Configurate rclone:rclone config"
        assert drive.calls() == [["listremotes"]]  # no copy
        assert os.listdir(drive.root) == []


BROKEN_RCLONES = {
    "missing": None,
    "failing": 'echo "boom" >&2; exit 3\n',
    "not-utf8": "printf 'gdrive:\\377\\n'\n",
}


@pytest.mark.parametrize("kind", list(BROKEN_RCLONES))
def test_unusable_rclone_asks_for_install(tmp_path, local, monkeypatch, kind):
    bin_dir = tmp_path / "bin"
    bin_dir.mkdir()
    if BROKEN_RCLONES[kind]:
        executable(bin_dir, "rclone", f'echo "$@" >> "{tmp_path}/calls"\n' + BROKEN_RCLONES[kind])
    monkeypatch.setenv("PATH", str(bin_dir))
    with pytest.raises(RuntimeError) as caught:
        rclone.host_file("m.bin")
    assert str(caught.value) == INSTALL
    calls = (tmp_path / "calls").read_text().splitlines() if (tmp_path / "calls").exists() else []
    assert calls == ([] if kind == "missing" else ["listremotes"])


@need_rclone
def test_failed_copy_raises_instead_of_linking_an_older_file(drive, local):
    drive.with_link_service()
    (drive.root / "host_models").mkdir()
    (drive.root / "host_models" / "m.bin").write_bytes(b"older")
    with pytest.raises(subprocess.CalledProcessError) as caught:
        rclone.host_file(str(local / "m.bin"))  # no such local file
    assert caught.value.cmd == ["rclone", "copy", "-P", "--", str(local / "m.bin"), "gdrive:host_models"]
    assert [c[0] for c in drive.calls()] == ["listremotes", "copy"]


@need_rclone
def test_link_failure_of_real_rclone_passes_unchanged(drive, local):
    # a local alias has no share links: rclone itself refuses
    (local / "m.bin").write_bytes(b"w")
    with pytest.raises(subprocess.CalledProcessError) as caught:
        rclone.host_file("m.bin")
    assert caught.value.cmd == ["rclone", "link", "--", "gdrive:host_models/m.bin"]
    assert (drive.root / "host_models" / "m.bin").read_bytes() == b"w"  # nothing undone


@need_rclone
@pytest.mark.parametrize("answer, result", [
    ("  https://drive.google.com/open?id=XYZ \n", "XYZ"),
    ("https://drive.google.com/file/d/XYZ/view", RuntimeError("url has bad format: https://drive.google.com/file/d/XYZ/view")),
    ("https://drive.google.com/open?id=", RuntimeError("url has bad format: https://drive.google.com/open?id=")),
    ("", RuntimeError("url has bad format: ")),
])
def test_link_forms(drive, local, monkeypatch, answer, result):
    drive.with_link_service()
    monkeypatch.setenv("LINK_OUTPUT", answer)
    (local / "m.bin").write_bytes(b"w")
    if isinstance(result, Exception):
        with pytest.raises(type(result)) as caught:
            rclone.host_file("m.bin")
        assert str(caught.value) == str(result)
    else:
        assert rclone.host_file("m.bin") == result


@need_rclone
def test_link_output_not_utf8(drive, local, monkeypatch):
    drive.with_link_service()
    monkeypatch.setenv("LINK_OUTPUT", "https://drive.google.com/open?id=\udcff")  # the byte 0xff
    (local / "m.bin").write_bytes(b"w")
    with pytest.raises(UnicodeDecodeError):
        rclone.host_file("m.bin")


@pytest.mark.parametrize("folder", [5, None, b"x", pathlib.Path("x")])
def test_folder_name_must_be_text(tmp_path, monkeypatch, folder):
    monkeypatch.setenv("PATH", str(tmp_path))  # any command would fail differently
    with pytest.raises(TypeError, match="Argument 'folder_name' has incorrect type"):
        rclone.host_file("m.bin", folder)


@need_rclone
def test_registered_uploader(drive, local):
    drive.with_link_service()
    assert PretrainedCheckpoint.UPLOADERS[FileLocation.RCLONE] is rclone.host_file
    (local / "m.bin").write_bytes(b"w")
    checkpoint = PretrainedCheckpoint(FileLocation.RCLONE, None, "m.bin")
    assert checkpoint.host("shared") == "1AbC-d_E" == checkpoint.reference
    assert (drive.root / "shared" / "m.bin").exists()


def test_module_surface():
    assert rclone.host_file.__doc__.splitlines() == ["curl https://rclone.org/install.sh | sudo bash", "rclone config"]
    assert rclone.host_file.__annotations__ == {"folder_name": "str"}
    assert rclone.host_file.__module__ == "zindora.hub.checkpoint.rclone"
