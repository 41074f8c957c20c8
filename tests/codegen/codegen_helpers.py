"""Helpers of the card generator tests: running handle_gen on a list of
entries, reading what it printed, stand-in executables."""
import json
import os
import stat
import types

import zindora.code.gen as gen


def run_gen(tmp_path, entries, force=False, out="out"):
    """Writes `entries` as a schema file and runs handle_gen on it; answers the
    output directory."""
    schema = tmp_path / "schema.json"
    schema.write_text(json.dumps(entries))
    out_dir = tmp_path / out
    args = types.SimpleNamespace(schema_file=str(schema), output_dir=str(out_dir), force=force)
    assert gen.handle_gen(args) is None
    return out_dir


def printed(capsys):
    return capsys.readouterr().out.splitlines()


def stand_in(bin_dir, name, script):
    """An executable shell script `name` in `bin_dir`, put first on PATH."""
    bin_dir.mkdir(exist_ok=True)
    path = bin_dir / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    os.environ["PATH"] = str(bin_dir) + os.pathsep + os.environ["PATH"]
    return path
