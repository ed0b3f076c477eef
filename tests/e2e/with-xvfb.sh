#!/usr/bin/env bash
# Runs a command on a private Xvfb display. The server picks a free display
# number itself (-displayfd), so tests in parallel never race for one.
#   with-xvfb.sh COMMAND [ARGS...]
# A command that fails runs once more, from the start on a fresh display: on
# a machine loaded by parallel builds the WebKit web process under Xvfb has
# been seen to stop answering scripts half-way, and GTK to find no display on
# a server that answered a moment later. The first run's output stays above
# the second's, with a line that says it is run again.
set -euo pipefail
dir=""
xvfb=""
stop_display() {
  if [[ -n "$xvfb" ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  [[ -n "$dir" ]] && rm -rf "$dir"
  dir=""
  xvfb=""
}
trap stop_display EXIT

run_on_display() {
  dir="$(mktemp -d)"
  mkfifo "$dir/display"
  Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  local number
  if ! read -r -t 20 number <"$dir/display"; then
    echo "with-xvfb: Xvfb did not start" >&2
    cat "$dir/xvfb.log" >&2
    return 1
  fi
  local rc=0
  (
    export DISPLAY=":$number"
    unset WAYLAND_DISPLAY
    exec "$@"
  ) || rc=$?
  return "$rc"
}

rc=0
run_on_display "$@" || rc=$?
stop_display
if [[ "$rc" -ne 0 ]]; then
  echo "with-xvfb: the run above ended with $rc; running it once more on a fresh display" >&2
  rc=0
  run_on_display "$@" || rc=$?
  stop_display
fi
exit "$rc"
