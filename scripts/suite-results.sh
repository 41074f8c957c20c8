# Sourced by run-tests and run-sanitized-tests: runs the suite and keeps one
# line per run saying how it closed, so the end of a long log (CI runs several
# interpreters) shows every run's outcome, also one that never reached pytest.
# With ZINDORA_RESULTS_FILE set, the lines are also appended to that file.

results=()

# note_result LINE
note_result() {
  results+=("$1")
  if [ -n "${ZINDORA_RESULTS_FILE:-}" ]; then echo "$1" >>"$ZINDORA_RESULTS_FILE"; fi
}

# run_suite LABEL COMMAND...: COMMAND (run from tests/, e.g. "../.venv/bin/python",
# or prefixed by env) runs pytest over the whole suite. Returns pytest's status.
# -rfEs: the short summary names every failed test (f) and every error (E),
# as pytest's default -rfE does, and lists every skipped test with its reason
# (s): a test that cannot run here (no browser, no rclone) says so instead of
# passing unseen. (-rs alone would replace the default and drop the failures.)
run_suite() {
  local label=$1; shift
  local log; log=$(mktemp)
  local rc=0
  # pytest's status, not tee's, whether or not the caller set pipefail.
  { (cd tests && "$@" -m pytest -q -rfEs -p no:cacheprovider -n "${ZINDORA_TEST_WORKERS:-auto}" --rootdir=. \
      -c ../pyproject.toml .) 2>&1 | tee "$log"; rc=${PIPESTATUS[0]}; } || true
  # pytest's last line: "N passed, M skipped in 12.34s (0:00:12)", framed
  # by "=" unless -q; a run that died on the way has none.
  local closing
  closing=$(grep -E ' in [0-9.]+s( \([0-9:]+\))?( =+)?$' "$log" | tail -n 1 | sed -E 's/^=+ //; s/ =+$//') || true
  rm -f "$log"
  note_result "$label: ${closing:-no closing pytest line} (pytest exit status $rc)"
  return $rc
}

print_results() {
  echo "=== results"
  local line
  for line in "${results[@]}"; do echo "$line"; done
}
