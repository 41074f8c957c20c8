#!/usr/bin/env python3
"""Builds the front-end release archive "static.zip" from src/zindora/build.

The archive is byte-for-byte reproducible (sorted entries, fixed timestamps
and modes, no compression), so its SHA-256 can be pinned in the web
application module beside the download address:

    python scripts/make_frontend_archive.py [out.zip]   # prints the digest
"""
import argparse
import hashlib
import zipfile
from pathlib import Path

FIXED_TIME = (1980, 1, 1, 0, 0, 0)


def build_archive(bundle_dir, out_path):
    """Writes `bundle_dir` as the top-level folder "build" of a zip at `out_path`;
    returns the archive's SHA-256 hex digest."""
    bundle_dir = Path(bundle_dir)
    entries = sorted(p for p in bundle_dir.rglob("*") if "__pycache__" not in p.parts)
    with zipfile.ZipFile(out_path, "w", compression=zipfile.ZIP_STORED) as zf:
        root = zipfile.ZipInfo("build/", FIXED_TIME)
        root.external_attr = (0o40755 << 16) | 0x10
        zf.writestr(root, b"")
        for path in entries:
            name = "build/" + path.relative_to(bundle_dir).as_posix()
            if path.is_dir():
                info = zipfile.ZipInfo(name + "/", FIXED_TIME)
                info.external_attr = (0o40755 << 16) | 0x10
                zf.writestr(info, b"")
            else:
                info = zipfile.ZipInfo(name, FIXED_TIME)
                info.external_attr = 0o100644 << 16
                zf.writestr(info, path.read_bytes())
    return hashlib.sha256(Path(out_path).read_bytes()).hexdigest()


BUNDLE = Path(__file__).resolve().parent.parent / "src" / "zindora" / "build"


def main(argv=None):
    parser = argparse.ArgumentParser(
        description="Pack src/zindora/build as the front-end release archive and print its SHA-256.")
    parser.add_argument("out", nargs="?", default="static.zip", type=Path,
                        help="where to write the archive (default: static.zip in the working folder)")
    args = parser.parse_args(argv)
    print(build_archive(BUNDLE, args.out))


if __name__ == "__main__":
    main()
