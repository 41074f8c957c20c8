"""Fetching the front-end bundle (against a local HTTP server on 127.0.0.1),
the plain download it uses, and named assets folders."""
import hashlib
import io
import os
import runpy
import threading
import urllib.error
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

import zindora.velmoor as velmoor
from zindora.hub.checkpoint import url_download_file
from zindora.velmoor import Web

REPO = Path(__file__).resolve().parents[2]
SHIPPED = Path(velmoor.__file__).parent / "build"


class Server:
    """Serves fixed bodies by path; remembers the paths requested."""

    def __init__(self):
        self.routes = {}
        self.requests = []
        owner = self

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests.append(self.path)
                status, body, length = owner.routes.get(self.path, (404, b"missing", None))
                self.send_response(status)
                self.send_header("Content-Length", str(len(body) if length is None else length))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def serve(self, path, body, status=200, length=None):
        self.routes[path] = (status, body, length)
        return f"http://127.0.0.1:{self.httpd.server_port}{path}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture
def server():
    s = Server()
    yield s
    s.close()


def zip_bytes(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as zf:
        for name, data in members.items():
            zf.writestr(name, data)
    return buf.getvalue()


def sha256(data):
    return hashlib.sha256(data).hexdigest()


@pytest.fixture(scope="module")
def real_archive(tmp_path_factory):
    """The release archive rebuilt from the bundle shipped in the package."""
    builder = runpy.run_path(str(REPO / "scripts" / "make_frontend_archive.py"))["build_archive"]
    out = tmp_path_factory.mktemp("release") / "static.zip"
    builder(SHIPPED, out)
    return out.read_bytes()


@pytest.fixture
def module_dir(tmp_path, monkeypatch):
    """A scratch module directory: the constructor places "build" beside the
    module file, so the module's file is pointed there."""
    d = tmp_path / "zindora"
    d.mkdir()
    monkeypatch.setattr(velmoor, "__file__", str(d / "velmoor.so"))
    return d


@pytest.fixture
def web(module_dir):
    w = Web({}, disable_serving=True)
    assert w.static_path == str(module_dir / "build")
    return w


def point_at(monkeypatch, url, digest=None):
    monkeypatch.setattr(velmoor, "STATIC_ARCHIVE_URL", url)
    if digest is not None:
        monkeypatch.setattr(velmoor, "STATIC_ARCHIVE_SHA256", digest)


def listing(d):
    return sorted(p.relative_to(d).as_posix() for p in d.rglob("*"))


def test_pinned_address_and_digest_are_of_the_shipped_bundle(real_archive):
    assert velmoor.STATIC_ARCHIVE_URL.startswith("https://")
    assert velmoor.STATIC_ARCHIVE_URL.endswith("/zindora_frontend/releases/download/V2.0.6/static.zip")
    assert sha256(real_archive) == velmoor.STATIC_ARCHIVE_SHA256


def test_shipped_bundle_layout():
    assert (SHIPPED / "index.html").is_file()
    assert (SHIPPED / "static" / "js" / "app.js").is_file()
    assert (SHIPPED / "static" / "css" / "app.css").is_file()


def test_good_archive_is_unpacked_and_deleted(server, monkeypatch, web, module_dir, real_archive):
    point_at(monkeypatch, server.serve("/static.zip", real_archive))
    assert web.download_static_files() is None
    assert server.requests == ["/static.zip"]
    assert listing(module_dir) == ["build"] + ["build/" + p for p in listing(SHIPPED)]
    assert (module_dir / "build" / "index.html").read_bytes() == (SHIPPED / "index.html").read_bytes()


def test_constructor_downloads_only_when_build_is_missing(server, monkeypatch, module_dir, real_archive, capsys):
    point_at(monkeypatch, server.serve("/static.zip", real_archive))
    Web({})
    Web({})
    assert server.requests == ["/static.zip"]
    assert (module_dir / "build" / "index.html").is_file()
    assert not (module_dir / "static.zip").exists()


@pytest.mark.parametrize("make", [
    lambda d: (d / "build").mkdir(),
    lambda d: (d / "build").write_text("not a folder"),
    lambda d: ((d / "build").mkdir(), (d / "build" / "index.html").write_text("old")),
])
def test_present_build_means_no_download_and_no_change(server, monkeypatch, web, module_dir, make):
    point_at(monkeypatch, server.serve("/static.zip", b"unused"))
    make(module_dir)
    before = {p: p.stat().st_mtime_ns for p in module_dir.rglob("*")}
    assert web.download_static_files() is None
    assert server.requests == []
    assert {p: p.stat().st_mtime_ns for p in module_dir.rglob("*")} == before


def test_wrong_digest_is_refused_and_nothing_unpacked(server, monkeypatch, web, module_dir):
    archive = zip_bytes({"build/index.html": "<p>tampered</p>"})
    point_at(monkeypatch, server.serve("/static.zip", archive))
    with pytest.raises(RuntimeError) as info:
        web.download_static_files()
    zip_path = module_dir / "static.zip"
    assert str(info.value) == (
        f"Front-end archive {zip_path} does not match the expected SHA-256 digest "
        f"(expected {velmoor.STATIC_ARCHIVE_SHA256}, got {sha256(archive)}); it was not unpacked")
    assert listing(module_dir) == ["static.zip"]


def test_broken_archive_raises_the_zip_error_and_stays(server, monkeypatch, web, module_dir):
    body = b"this is not a zip archive"
    point_at(monkeypatch, server.serve("/static.zip", body), sha256(body))
    with pytest.raises(zipfile.BadZipFile):
        web.download_static_files()
    assert listing(module_dir) == ["static.zip"]


def test_failed_download_leaves_nothing(server, monkeypatch, web, module_dir):
    point_at(monkeypatch, server.serve("/static.zip", b"gone", status=404))
    with pytest.raises(urllib.error.HTTPError):
        web.download_static_files()
    assert listing(module_dir) == []


@pytest.mark.parametrize("member", ["../evil.txt", "build/../../evil.txt", "/evil.txt"])
def test_member_leaving_the_folder_is_refused(server, monkeypatch, web, module_dir, member):
    archive = zip_bytes({"build/index.html": "<p>x</p>", member: "evil"})
    point_at(monkeypatch, server.serve("/static.zip", archive), sha256(archive))
    with pytest.raises(RuntimeError, match="has a member outside its folder"):
        web.download_static_files()
    assert listing(module_dir) == ["static.zip"]
    assert not (module_dir.parent / "evil.txt").exists()


def test_interrupted_extraction_leaves_no_build(server, monkeypatch, web, module_dir, real_archive):
    point_at(monkeypatch, server.serve("/static.zip", real_archive))
    original = zipfile.ZipFile._extract_member
    extracted = []

    def extract_then_fail(self, member, *args, **kwargs):
        extracted.append(original(self, member, *args, **kwargs))
        if len(extracted) == 2:
            raise OSError("disk full")
        return extracted[-1]

    monkeypatch.setattr(zipfile.ZipFile, "_extract_member", extract_then_fail)
    with pytest.raises(OSError, match="disk full"):
        web.download_static_files()
    assert len(extracted) == 2
    assert listing(module_dir) == ["static.zip"]


def test_archive_without_build_is_deleted_and_build_stays_missing(server, monkeypatch, web, module_dir):
    archive = zip_bytes({"other/index.html": "<p>x</p>", "README": "r"})
    point_at(monkeypatch, server.serve("/static.zip", archive), sha256(archive))
    assert web.download_static_files() is None
    assert listing(module_dir) == []


def test_missing_checkpoint_module_is_an_import_error(monkeypatch, web):
    import sys
    monkeypatch.setitem(sys.modules, "zindora.hub.checkpoint", None)
    with pytest.raises(ImportError):
        web.download_static_files()


# ---- url_download_file -------------------------------------------------------

def test_url_download_file_writes_the_whole_file(server, tmp_path):
    body = os.urandom(300_000)
    target = tmp_path / "file.bin"
    target.write_bytes(b"stale")
    assert url_download_file(url=server.serve("/f", body), cached_path=str(target)) == str(target)
    assert target.read_bytes() == body
    assert listing(tmp_path) == ["file.bin"]


@pytest.mark.parametrize("status, length, error", [
    (500, None, urllib.error.HTTPError),
    (200, 1000, Exception),  # the body ends before its announced length
])
def test_url_download_file_raises_and_leaves_nothing(server, tmp_path, status, length, error):
    target = tmp_path / "file.bin"
    with pytest.raises(error):
        url_download_file(url=server.serve("/f", b"short", status=status, length=length), cached_path=str(target))
    assert listing(tmp_path) == []


# ---- add_assets_directory ----------------------------------------------------

def test_add_assets_directory_records_the_last_path_per_name():
    web = Web({}, disable_serving=True)
    assert web.add_assets_directory("img", "/a") is None
    web.add_assets_directory("img", "/b")
    web.add_assets_directory("css", "/c")
    assert web.storage == {"img": "/b", "css": "/c"}


@pytest.mark.parametrize("args, arg", [((None, "/a"), "storage_name"), (("img", None), "assets_path"),
                                       (("img", Path("/a")), "assets_path")])
def test_add_assets_directory_takes_text_only(args, arg):
    web = Web({}, disable_serving=True)
    with pytest.raises(TypeError, match=f"^Argument '{arg}' has incorrect type"):
        web.add_assets_directory(*args)
