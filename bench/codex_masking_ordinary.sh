#!/usr/bin/env bash
# What the agent's masking changes in ordinary files nobody here wrote: the
# system's Python library, the other installed Python packages, the
# interface's node_modules, /usr/share/doc, /etc, bash completions and
# manual pages as text (mask_trees.sh), each file shown as the
# bridge's preview shows it (bench/mask_measure.cpp). Prints, per tree, the
# lines that hold none of the floor's six words and how many of them come
# back changed per 10,000, and the lines with one of the six words that come
# back showing more than the floor's mask (should be 0).
#
#   bench/codex_masking_ordinary.sh [--build DIR] [--show TREE] [--trees "python packages node doc etc completions man"]
#
# --show TREE prints that tree's changed lines (and lines below the floor).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
show=""
source "$here/mask_trees.sh"
trees="$mask_tree_names"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --show) show="$2"; shift 2 ;;
    --trees) trees="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
cmake --build "$build" --target quarn_mask_measure >/dev/null
measure="$build/quarn_mask_measure"
for tree in $trees; do
  flag=()
  [ "$tree" = "$show" ] && flag=(--show)
  printf '%-9s ' "$tree"
  mask_tree_list "$tree" | "$measure" "${flag[@]}"
done
