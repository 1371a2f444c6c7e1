# Checks shared by the screen tests (sourced): the texts a program's windows
# show, read from the accessibility bus, and the resources it found, read
# from a trace of the files it opened. The caller runs inside its own
# session bus (dbus-run-session), sets root and work and defines fail().

helpers=$root/tests/shell/helpers

screen_checks_tools() {
  for tool in dbus-run-session gdbus strace pgrep /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "FAIL: $tool is not installed (scripts/deps installs it: packages dbus-daemon, libglib2.0-bin, strace, procps, at-spi2-core)"
      return 1
    fi
  done
  if ! /usr/bin/python3 -c "import dbus" 2>/dev/null; then
    echo "FAIL: python3-dbus is not installed (scripts/deps installs it)"
    return 1
  fi
}

# The session's accessibility bus, up before the program starts, which then
# reports its widgets' texts there.
screen_checks_start() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
  if ! gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
      --method org.a11y.Bus.GetAddress >/dev/null; then
    echo "FAIL: the accessibility bus did not start"
    return 1
  fi
}

# Starts a program in the background, its output and errors into the first
# two files, with every file it opens traced into $work/opens.txt; pid is the
# program's own process, tracer strace's.
traced() {
  out=$1 err=$2
  shift 2
  strace -f -qq --seccomp-bpf -e trace=openat -o "$work/opens.txt" "$@" > "$out" 2> "$err" &
  tracer=$!
  pid=
  i=0
  while [ -z "$pid" ]; do
    pid=$(pgrep -P "$tracer" | head -n1)
    [ -n "$pid" ] && break
    i=$((i + 1))
    if [ $i -ge 1200 ] || ! kill -0 "$tracer" 2>/dev/null; then
      echo "FAIL: the traced program never started"
      return 1
    fi
    sleep 0.1
  done
}

# Fails unless the windows show the texts of the given keys of the strings
# file, translated, and no key untranslated (with no keys given: some text,
# none of it a key).
expect_texts() {
  table=$1
  shift
  /usr/bin/python3 "$helpers/screen_texts.py" "$pid" "$table" "$@" > "$work/texts.txt" 2>&1
  rc=$?
  grep '^FAIL' "$work/texts.txt"
  [ $rc -eq 0 ] || { grep '^shown' "$work/texts.txt"; fail "the windows' texts are wrong"; }
}

# After the program ended: fails unless it read its strings table for the
# language and every picture it looked up from the resources folder.
expect_resources() {
  wait "$tracer" 2>/dev/null
  /usr/bin/python3 "$helpers/resource_opens.py" "$work/opens.txt" "$1" "$2" || fail "resources were not found"
}
