#!/usr/bin/env bash
# What the agent's masking changes in ordinary files nobody here wrote: the
# system's Python library, the other installed Python packages, the
# interface's node_modules, /usr/share/doc and /etc, each file shown as the
# bridge's preview shows it (bench/mask_measure.cpp). Prints, per tree, the
# lines that hold none of the floor's six words and how many of them come
# back changed per 10,000, and the lines with one of the six words that come
# back showing more than the floor's mask (should be 0).
#
#   bench/codex_masking_ordinary.sh [--build DIR] [--show TREE] [--trees "python packages node doc etc"]
#
# --show TREE prints that tree's changed lines (and lines below the floor).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
build="$root/build"
show=""
trees="python packages node doc etc"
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
py="$(python3 -c 'import sysconfig; print(sysconfig.get_paths()["stdlib"])' 2>/dev/null || echo /usr/lib/python3)"
[ -d /usr/lib/python3.11 ] && py=/usr/lib/python3.11

list() {
  case "$1" in
    python) find "$py" -name '*.py' -type f -not -path '*/site-packages/*' -not -path '*/dist-packages/*' ;;
    packages) find /usr/lib/python3/dist-packages -name '*.py' -type f 2>/dev/null ;;
    node) find "$root/ui/node_modules" -type f \( -name '*.js' -o -name '*.mjs' -o -name '*.cjs' -o -name '*.ts' \
            -o -name '*.json' -o -name '*.md' \) -size -512k 2>/dev/null ;;
    doc) find /usr/share/doc -type f -not -name '*.gz' -not -name '*.xz' -not -name '*.bz2' -size -512k 2>/dev/null ;;
    etc) find /etc -type f -readable -size -512k 2>/dev/null ;;
  esac
}

for tree in $trees; do
  flag=()
  [ "$tree" = "$show" ] && flag=(--show)
  printf '%-9s ' "$tree"
  list "$tree" | LC_ALL=C sort | "$measure" "${flag[@]}"
done
