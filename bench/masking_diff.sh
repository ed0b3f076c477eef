#!/usr/bin/env bash
# The differential check of the agent's masking, run on every change of it:
# BASE's quarn and the working tree's, each through its own bridge (file
# preview and build log), mask the same inputs: the cases of the masking
# tests' tables (as the tests hand them on: tests/unit/mask_case_log.h), the
# ordinary trees of this machine (mask_trees.sh) and any list of files given.
# Per input it prints the lines BASE masked that now come back (each with its
# file), the lines newly masked, and then the costly shapes' times side by
# side (masking_shapes.py), flagging a shape slower than BASE by more than
# 1.5x. It exits 1 where a line comes back that the allow-list
# (masking_diff_allowed.txt: one line each, why it is public, a tab, the line
# as written, or "file:" and the path of a file BASE withheld whole) does not
# hold.
#
#   bench/masking_diff.sh BASE [--build DIR] [--inputs "tables python ..."] [--tree NAME=LIST]
#                         [--allowed FILE] [--size BYTES] [--rounds N] [--no-shapes] [--show N]
#                         [--base-quarn BIN | --base-command CMD] [--head-quarn BIN | --head-command CMD]
#
# BASE (a commit) is built once, its quarn alone, from the commit's files in
# a folder of its own under ${XDG_CACHE_HOME:-~/.cache}/quarn-masking-diff/,
# kept for the next run (ccache shares the working tree's objects). The
# working tree's side is DIR/quarn (build/ by default), built first.
# --base-quarn and --head-quarn take built binaries instead; --base-command
# and --head-command a measuring command (masking_diff.py says what it
# answers), so that the check itself can be tried on made-up answers.
#
# Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
source "$here/mask_trees.sh"

base=""
base_side=""
head_side=""
build="$root/build"
inputs="tables $mask_tree_names"
trees=()
allowed="$here/masking_diff_allowed.txt"
size=491520
rounds=3
shapes=1
show=200
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --inputs) inputs="$2"; shift 2 ;;
    --tree) trees+=(--tree "$2"); shift 2 ;;
    --allowed) allowed="$2"; shift 2 ;;
    --size) size="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --no-shapes) shapes=0; shift ;;
    --show) show="$2"; shift 2 ;;
    --base-quarn) base_side="quarn:$(realpath "$2")"; shift 2 ;;
    --base-command) base_side="command:$2"; shift 2 ;;
    --head-quarn) head_side="quarn:$(realpath "$2")"; shift 2 ;;
    --head-command) head_side="command:$2"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) base="$1"; shift ;;
  esac
done
[ -n "$base" ] || [ -n "$base_side" ] || { echo "usage: bench/masking_diff.sh BASE [options]" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-masking-diff-XXXXXX")"
trap 'rm -rf "$work"' EXIT

# BASE's quarn, built once per commit.
if [ -z "$base_side" ]; then
  sha="$(git -C "$root" rev-parse --verify "$base^{commit}")"
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/quarn-masking-diff/$sha"
  if [ ! -f "$cache/built" ]; then
    echo "masking_diff: building $base ($sha) in $cache" >&2
    rm -rf "$cache"
    mkdir -p "$cache/src"
    git -C "$root" archive "$sha" | tar -x -C "$cache/src"
    (
      export CCACHE_BASEDIR="$cache/src"
      cmake -S "$cache/src" -B "$cache/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
      cmake --build "$cache/build" -j "$(nproc 2>/dev/null || echo 2)" --target quarn >"$cache/build.log" 2>&1 ||
        { tail -30 "$cache/build.log" >&2; exit 1; }
    )
    touch "$cache/built"
  fi
  base_side="quarn:$cache/build/quarn"
fi

# The working tree's quarn, and its unit tests where their cases are read.
if [ -z "$head_side" ] || [[ " $inputs " == *" tables "* ]]; then
  targets=()
  [ -z "$head_side" ] && targets+=(quarn)
  [[ " $inputs " == *" tables "* ]] && targets+=(quarn_unit_tests)
  CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" cmake --build "$build" --target "${targets[@]}" >"$work/build.log" 2>&1 ||
    { tail -30 "$work/build.log" >&2; exit 1; }
fi
[ -n "$head_side" ] || head_side="quarn:$build/quarn"

cases=()
for input in $inputs; do
  if [ "$input" = tables ]; then
    # The masking tests hand on every case of their tables; whether they
    # pass does not matter here.
    QUARN_MASK_CASE_LOG="$work/cases.jsonl" "$build/tests/quarn_unit_tests" \
      --gtest_filter='CodexMaskRules.*:CodexMaskingHeldOut.*:CodexMaskClasses.*:CodexRedaction.*-CodexRedaction.MaskingTime*:CodexRedaction.HostileTexts*' \
      >/dev/null 2>&1 || true
    cases=(--cases "$work/cases.jsonl")
  else
    mask_tree_list "$input" >"$work/tree-$input.txt"
    trees+=(--tree "$input=$work/tree-$input.txt")
  fi
done

shape_size=0
[ "$shapes" = 1 ] && shape_size="$size"
status=0
python3 "$here/masking_diff.py" --base "$base_side" --head "$head_side" --base-name "${base:-BASE}" \
  "${cases[@]}" "${trees[@]}" --allowed "$allowed" --shapes "$shape_size" --rounds "$rounds" --show "$show" || status=$?
exit "$status"
