"""download_file with a stand-in mega package on sys.path (mega.py stays
optional): what reaches the library, where the file lands, and that a failed
download leaves nothing at the destination."""
import importlib
import os
import sys
import textwrap

import pytest

from zindora.hub.checkpoint.pretrained_checkpoint import FileLocation, PretrainedCheckpoint

MODULE = "zindora.hub.checkpoint.cassomir"

FAKE_MEGA = '''
import os

CALLS = []
ANSWER_PATH = True


class Mega:
    def __init__(self, *args, **kwargs):
        CALLS.append(("Mega", args, kwargs))
        if os.environ.get("FAKE_MEGA_FAIL") == "client":
            raise ConnectionError("no client")

    def login(self, *args, **kwargs):
        CALLS.append(("login", args, kwargs))
        if os.environ.get("FAKE_MEGA_FAIL") == "login":
            raise PermissionError("no login")
        return Session()


class Session:
    def download_url(self, url, dest_path=None, dest_filename=None):
        CALLS.append(("download_url", url, dest_path, dest_filename))
        path = os.path.join(dest_path, "model.ckpt")
        with open(path, "wb") as f:
            f.write(b"part")
            if os.environ.get("FAKE_MEGA_FAIL") == "download":
                raise ConnectionError("link went away")
            f.write(b"-whole")
        return path if ANSWER_PATH else None
'''


@pytest.fixture
def load(tmp_path, monkeypatch):
    """Imports the module anew, with the given stand-in for the mega package
    (none: the library is missing)."""
    def load_with(mega_source=None):
        monkeypatch.delitem(sys.modules, MODULE, raising=False)
        monkeypatch.delitem(sys.modules, "mega", raising=False)
        monkeypatch.setitem(PretrainedCheckpoint.DOWNLOADERS, FileLocation.CASSOMIR, None)
        if mega_source is None:
            monkeypatch.setitem(sys.modules, "mega", None)  # import mega -> ImportError
        else:
            fakes = tmp_path / "fakes"
            (fakes / "mega").mkdir(parents=True, exist_ok=True)
            (fakes / "mega" / "__init__.py").write_text(textwrap.dedent(mega_source))
            monkeypatch.syspath_prepend(str(fakes))
        importlib.invalidate_caches()
        return importlib.import_module(MODULE)
    yield load_with
    sys.modules.pop("mega", None)


def test_missing_library(load, tmp_path):
    cassomir = load(None)
    assert not hasattr(cassomir, "Mega")
    assert PretrainedCheckpoint.DOWNLOADERS[FileLocation.CASSOMIR] is cassomir.download_file
    for _ in range(2):
        with pytest.raises(RuntimeError, match="^Install mega.py!$"):
            cassomir.download_file("https://mega.nz/file/x", str(tmp_path / "m.ckpt"))
    assert os.listdir(tmp_path) == []


def test_library_installed_later_is_not_seen(load, tmp_path, monkeypatch):
    cassomir = load(None)
    fakes = tmp_path / "fakes" / "mega"
    fakes.mkdir(parents=True)
    (fakes / "__init__.py").write_text(FAKE_MEGA)
    monkeypatch.delitem(sys.modules, "mega")
    monkeypatch.syspath_prepend(str(tmp_path / "fakes"))
    importlib.import_module("mega")
    with pytest.raises(RuntimeError, match="Install mega.py!"):
        cassomir.download_file("https://mega.nz/file/x", str(tmp_path / "m.ckpt"))


def test_other_import_errors_propagate(load):
    with pytest.raises(ZeroDivisionError):
        load("1 / 0\n")


def test_library_without_mega_class_counts_as_missing(load, tmp_path):
    cassomir = load("VERSION = 1\n")
    with pytest.raises(RuntimeError, match="Install mega.py!"):
        cassomir.download_file("l", str(tmp_path / "m"))


@pytest.mark.parametrize("destination", ["new-file", "existing-file", "existing-folder"])
@pytest.mark.parametrize("answers_path", [True, False])
def test_download_lands_complete(load, tmp_path, destination, answers_path):
    cassomir = load(FAKE_MEGA)
    mega = sys.modules["mega"]
    mega.ANSWER_PATH = answers_path
    ckpt = tmp_path / "ckpt"
    ckpt.mkdir()
    if destination == "existing-folder":
        cached, expected = ckpt, ckpt / "model.ckpt"
    else:
        cached = expected = ckpt / "renamed.ckpt"
        if destination == "existing-file":
            cached.write_bytes(b"old")
    link = "https://mega.nz/file/AbC#key-Part"
    assert cassomir.download_file(link, str(cached)) is None
    assert expected.read_bytes() == b"part-whole"
    assert os.listdir(ckpt) == [expected.name]  # the private download folder is gone
    [init, login, download] = mega.CALLS
    assert init == ("Mega", (), {}) and login == ("login", (), {})
    assert download[0:2] == ("download_url", link) and download[3] is None
    assert os.path.dirname(download[2]) == str(ckpt)  # downloaded beside its destination


@pytest.mark.parametrize("stage, error", [
    ("client", ConnectionError("no client")),
    ("login", PermissionError("no login")),
    ("download", ConnectionError("link went away")),
])
def test_failure_leaves_nothing(load, tmp_path, monkeypatch, stage, error):
    cassomir = load(FAKE_MEGA)
    monkeypatch.setenv("FAKE_MEGA_FAIL", stage)
    with pytest.raises(type(error), match=f"^{error}$"):
        cassomir.download_file("https://mega.nz/file/x", str(tmp_path / "m.ckpt"))
    assert os.listdir(tmp_path) == ["fakes"]


def test_registry_download(load, tmp_path):
    cassomir = load(FAKE_MEGA)
    checkpoint = PretrainedCheckpoint(FileLocation.CASSOMIR, "https://mega.nz/file/y", str(tmp_path / "w.ckpt"))
    assert checkpoint.fetch() == str(tmp_path / "w.ckpt")
    assert (tmp_path / "w.ckpt").read_bytes() == b"part-whole"


def test_signature(load):
    import inspect
    cassomir = load(None)
    assert str(inspect.signature(cassomir.download_file)).startswith("(cassomir, cached_path, progress=True)")
    with pytest.raises(TypeError):
        cassomir.download_file("only-one")
