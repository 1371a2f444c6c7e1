# Shared by the screen tests (sourced; the caller sets root and work and
# defines fail). The program under test runs with ZK_SCREEN_REPORT set: it
# keeps in $work/screen.json what its windows show, which expect_screen
# reads.

screen_report=$root/tests/shell/helpers/screen_report.py

# Whether the process runs (an ended child not yet waited for does not).
running() {
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -c1)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends a process of ours: SIGTERM, then SIGKILL when it still runs after
# five seconds; waits for it (it has ended by then).
stop_program() {
  [ -n "${1:-}" ] || return 0
  kill "$1" 2>/dev/null
  i=0
  while running "$1" && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  if running "$1"; then
    echo "the program did not end on SIGTERM; killed"
    kill -KILL "$1" 2>/dev/null
  fi
  wait "$1" 2>/dev/null
  return 0
}

# Fails unless the program's windows show the given keys of the strings file
# translated, no key untranslated and no picture missing (with no keys: some
# text). On failure, prints what they showed.
expect_screen() {
  table=$1
  shift
  timeout -k 5 900 /usr/bin/python3 "$screen_report" "$work/screen.json" "$pid" "$table" "$@" > "$work/screen.txt" 2>&1
  rc=$?
  if [ $rc -ne 0 ]; then
    cat "$work/screen.txt"
    fail "the windows do not show what they should"
  fi
}
