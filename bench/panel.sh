#!/usr/bin/env bash
# The file panel in Debian's chromium against `quarn --serve`: for folders of
# 1,000, 10,000 and 100,000 entries, the time from committing the folder in
# the path bar to its first rows on screen and to all of its rows in the list
# (best of ROUNDS) and the longest main-thread task in between, the frame
# times while the whole list is scrolled to its last row, the frame times of a
# scroll from the first rows on while the rest arrives, and the ratio of the
# first-rows time to `ls -l` of the same folder.
#
#   bench/panel.sh [build-dir]        SIZES="1000 10000" and ROUNDS=3 change the runs;
#                                     PROFILE=DIR (and TRACES=N) profile and trace more loads
#
# Targets: first rows under 300 ms at 10,000 entries and under 500 ms at
# 100,000; no main-thread task over 50 ms while a folder loads; no frame
# longer than 50 ms while scrolling.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="${1:-$root/build}"
[ -x "$build/quarn" ] || { echo "build Quarn first ($build/quarn)" >&2; exit 1; }
[ -d "$root/ui/node_modules/playwright-core" ] || { echo "run scripts/setup.sh first (ui/node_modules)" >&2; exit 1; }
work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-panel-XXXXXX")"
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2086
ROUNDS="${ROUNDS:-3}" node "$here/panel.mjs" "$build/quarn" "$work" ${SIZES:-1000 10000 100000}
