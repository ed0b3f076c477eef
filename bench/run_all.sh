#!/usr/bin/env bash
# Runs every benchmark in turn with its own default sizes (or, with --quick,
# with smaller sizes where the script takes them), keeps each one's output in
# a log, and ends with a summary of the ratio lines.
#
#   bench/run_all.sh [--quick] [--build DIR] [--only NAME]...
#
# A benchmark that fails (a missing tool or peer, no network namespace...) is
# reported as failed and the others still run; the exit status is 1 then.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
quick=0
only=()
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --build) build="$2"; shift 2 ;;
    --only) only+=("$2"); shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[ -x "$build/quarn" ] || { echo "build Quarn first ($build/quarn)" >&2; exit 1; }
build="$(cd "$build" && pwd)"

logs="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-logs-XXXXXX")"

# name | how to run it (default sizes) | how to run it with --quick
benches=(
  "local_files|env $(printf %q "$here/local_files.sh") $(printf %q "$build")|env FILES=10000 TREE_FILES=2000 BIG_MIB=256 $(printf %q "$here/local_files.sh") $(printf %q "$build")"
  "checksum|env QUARN_BINARY=$(printf %q "$build/quarn") $(printf %q "$here/checksum.sh")|env QUARN_BINARY=$(printf %q "$build/quarn") $(printf %q "$here/checksum.sh") 256 2"
  "search|env $(printf %q "$here/search.sh") $(printf %q "$build")|env FILES=5000 TOTAL_MB=20 RUNS=2 $(printf %q "$here/search.sh") $(printf %q "$build")"
  "archive|env $(printf %q "$here/archive.sh") $(printf %q "$build/quarn")|env RUNS=1 GIB=1 SMALL_FILES=10000 $(printf %q "$here/archive.sh") $(printf %q "$build/quarn")"
  "ftp_transfer|$(printf %q "$here/ftp_transfer.sh") --build $(printf %q "$build")|$(printf %q "$here/ftp_transfer.sh") --build $(printf %q "$build") --size-mib 64 --rounds 1"
  "panel|$(printf %q "$here/panel.sh") $(printf %q "$build")|env SIZES=\"1000 10000\" ROUNDS=1 $(printf %q "$here/panel.sh") $(printf %q "$build")"
  "sftp_transfer|$(printf %q "$here/sftp_transfer.sh") --build $(printf %q "$build")|$(printf %q "$here/sftp_transfer.sh") --build $(printf %q "$build") --size-mib 64 --rounds 1"
  "small_files_sftp|$(printf %q "$here/small_files_sftp.sh") --build $(printf %q "$build")|$(printf %q "$here/small_files_sftp.sh") --build $(printf %q "$build") --files 1000 --rounds 1"
  "bunny_transfer|$(printf %q "$here/bunny_transfer.sh") --build $(printf %q "$build")|$(printf %q "$here/bunny_transfer.sh") --build $(printf %q "$build") --size-mib 64 --rounds 1"
  "bunny_events|$(printf %q "$here/bunny_transfer.sh") --build $(printf %q "$build") --events --rounds 1|$(printf %q "$here/bunny_transfer.sh") --build $(printf %q "$build") --events --size-mib 64 --rounds 1"
  "small_files_ftp|$(printf %q "$here/small_files_ftp.sh") --build $(printf %q "$build")|$(printf %q "$here/small_files_ftp.sh") --build $(printf %q "$build") --files 200"
  "folder_delete|$(printf %q "$here/folder_delete.sh") --build $(printf %q "$build")|$(printf %q "$here/folder_delete.sh") --build $(printf %q "$build") --files 300 --rounds 1"
  "move_removal|$(printf %q "$here/move_removal.sh") --build $(printf %q "$build") --files 3000|$(printf %q "$here/move_removal.sh") --build $(printf %q "$build") --files 300"
  "codex_plans|$(printf %q "$here/codex_plans.sh") --build $(printf %q "$build")|$(printf %q "$here/codex_plans.sh") --build $(printf %q "$build") --files 300"
  "codex_masking|$(printf %q "$here/codex_masking.sh") --build $(printf %q "$build")|$(printf %q "$here/codex_masking.sh") --build $(printf %q "$build") --size 65536 --rounds 2"
  "bridge_flood|$(printf %q "$here/bridge_flood.sh") --build $(printf %q "$build")|$(printf %q "$here/bridge_flood.sh") --build $(printf %q "$build") --seconds 3 --flooders 100 --callers 100"
)

# The lines of a benchmark's output that carry its ratios (with the headings
# that say what they compare).
ratio_lines() {
  case "$1" in
    checksum) grep -E '^(algo|sha256|sha512) ' "$2" ;;
    move_removal) grep -E 'files/s' "$2" ;;
    bridge_flood) grep -E '^(==|bridge|host) ' "$2" ;;
    folder_delete) grep -E 'folder delete|^folder deletes' "$2" ;;
    *) grep -E 'ratio|quarn/|peak memory|events|^(Listing|Copying|FTP|SFTP|Bunny|==)' "$2" | grep -v '^== fixtures' ;;
  esac
}

status=0
summary=()
for entry in "${benches[@]}"; do
  IFS='|' read -r name full small <<<"$entry"
  if [ "${#only[@]}" -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  cmd="$full"; [ "$quick" = 1 ] && cmd="$small"
  echo "=== $name: $cmd"
  start=$(date +%s)
  bash -c "$cmd" 2>&1 | tee "$logs/$name.log"
  rc=${PIPESTATUS[0]}
  took=$(( $(date +%s) - start ))
  if [ "$rc" = 0 ]; then
    summary+=("[$name] ok in ${took} s")
  else
    summary+=("[$name] FAILED (exit $rc) after ${took} s: $(grep -v '^\s*$' "$logs/$name.log" | tail -1)")
    status=1
  fi
  while IFS= read -r line; do summary+=("    $line"); done < <(ratio_lines "$name" "$logs/$name.log")
done

echo
echo "=== Summary$([ "$quick" = 1 ] && echo " (--quick: smaller data, figures are indicative only)")"
printf '%s\n' "${summary[@]}"
echo "logs in $logs"
exit "$status"
