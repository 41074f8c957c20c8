"""Helpers of the checkpoint tests: executables put first on PATH and the
calls they recorded."""
import os
import stat

SEP = "\x1f"


def executable(bin_dir, name, script):
    """A shell script `name` in `bin_dir`; answers its path."""
    bin_dir.mkdir(parents=True, exist_ok=True)
    path = bin_dir / name
    path.write_text("#!/bin/sh\n" + script)
    path.chmod(path.stat().st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


# Records every call, answers "link" like the drive's link service, and hands
# everything else to the real rclone.
RECORDING_RCLONE = f'''printf '%s{SEP}' "$@" >> "$RCLONE_CALLS"
printf '\\n' >> "$RCLONE_CALLS"
if [ "$1" = link ]; then
  printf '%s\\n' "$LINK_OUTPUT"
  exit 0
fi
exec "$REAL_RCLONE" "$@"
'''


def recorded_calls(log):
    if not os.path.exists(log):
        return []
    with open(log) as f:
        return [line.rstrip("\n").split(SEP)[:-1] for line in f]
