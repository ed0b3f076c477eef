#!/usr/bin/env bash
# Local files through `quarn --serve` beside the usual tools:
#   listing a folder of 100,000 files       against `ls -l`
#   copying one 2 GiB file                   against `cp -a`
#   copying a tree of 20,000 small files     against `cp -a`
# each copy with and without verification. Prints times and ratios.
#
# Usage: bench/local_files.sh [build-dir]   (default: build)
# BENCH_DIR chooses where the data goes (default: a new folder under /tmp);
# FILES, TREE_FILES and BIG_MIB shrink the data for a quick run.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build}
QUARN=$BUILD/quarn
FILES=${FILES:-100000}
TREE_FILES=${TREE_FILES:-20000}
BIG_MIB=${BIG_MIB:-2048}
[ -x "$QUARN" ] || { echo "build quarn first: $QUARN" >&2; exit 1; }
for tool in curl python3 awk; do command -v $tool >/dev/null || { echo "$tool is needed" >&2; exit 1; }; done

source "$ROOT/bench/serve_lib.sh"
bench_start_serve "$QUARN"
WORK=$work

# invoke CMD JSON-ARGS: fails when the answer is not ok; the answer lands in $WORK/reply.
invoke() { bench_invoke "{\"cmd\":\"$1\",\"args\":$2}"; }

# seconds CMD...: runs the command and prints the seconds it took.
seconds() {
  local start end
  start=$(bench_now)
  "$@" >/dev/null
  end=$(bench_now)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
# best_of N CMD...: the fastest of N runs (the page cache warm for all).
best_of() {
  local n=$1 best="" s
  shift
  for _ in $(seq "$n"); do
    s=$(seconds "$@")
    best=$(smaller "$s" "$best")
  done
  echo "$best"
}
smaller() { if [ -z "$2" ]; then echo "$1"; else awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; fi; }
fmt() { printf '%.3f s' "$1"; }

options() {
  printf '{"mode":"auto","overwrite":"overwrite","resume":false,"preserveTimestamps":true,"preservePermissions":true,"followSymlinks":false,"createDirs":true,"verifyAfterTransfer":%s}' "$1"
}

echo "data in $WORK"

# --- Listing -----------------------------------------------------------------
mkdir -p "$WORK/many"
(cd "$WORK/many" && seq -f 'file-%06g.txt' 1 "$FILES" | xargs touch)
ls_time=$(best_of 3 ls -l "$WORK/many")
list_time=$(best_of 3 invoke fs_list "{\"path\":\"$WORK/many\"}")
rows=$(grep -o '"name"' "$WORK/reply" | wc -l)
echo
echo "Listing $FILES files ($rows rows answered)"
echo "  ls -l           $(fmt "$ls_time")"
echo "  fs_list         $(fmt "$list_time")   ratio quarn/ls = $(bench_ratio "$list_time" "$ls_time") (target <= 2)"
rm -rf "$WORK/many"

# --- One big file ------------------------------------------------------------
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/big.bin"
copy_big_cp() { rm -f "$WORK/big.cp"; sync; local s; s=$(seconds cp -a "$WORK/big.bin" "$WORK/big.cp"); echo "$s"; }
copy_big_quarn() {
  rm -f "$WORK/big.q"; sync
  seconds invoke fs_copy "{\"from\":\"$WORK/big.bin\",\"to\":\"$WORK/big.q\",\"options\":$(options "$1")}"
}
best() { local best="" s; for _ in 1 2 3; do s=$("$@"); best=$(smaller "$s" "$best"); done; echo "$best"; }
cp_big=$(best copy_big_cp)
q_big=$(best copy_big_quarn false)
q_big_v=$(best copy_big_quarn true)
cmp "$WORK/big.bin" "$WORK/big.q"
echo
echo "Copying one ${BIG_MIB} MiB file"
echo "  cp -a                     $(fmt "$cp_big")"
echo "  fs_copy                   $(fmt "$q_big")   speed ratio cp/quarn = $(bench_ratio "$cp_big" "$q_big") (target >= 0.9)"
echo "  fs_copy, verified         $(fmt "$q_big_v")   speed ratio cp/quarn = $(bench_ratio "$cp_big" "$q_big_v")"
rm -f "$WORK/big.bin" "$WORK/big.cp" "$WORK/big.q"

# --- A tree of small files ---------------------------------------------------
mkdir -p "$WORK/tree"
python3 - "$WORK/tree" "$TREE_FILES" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
per_dir = 100
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // per_dir), "s%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d.dat" % i), "wb") as f:
        f.write(os.urandom(512 + (i * 37) % 7000))
PY
copy_tree_cp() { rm -rf "$WORK/tree.cp"; sync; seconds cp -a "$WORK/tree" "$WORK/tree.cp"; }
copy_tree_quarn() {
  rm -rf "$WORK/tree.q"; sync
  seconds invoke fs_copy_dir "{\"from\":\"$WORK/tree\",\"to\":\"$WORK/tree.q\",\"options\":$(options "$1")}"
}
cp_tree=$(best copy_tree_cp)
q_tree=$(best copy_tree_quarn false)
q_tree_v=$(best copy_tree_quarn true)
diff -r "$WORK/tree" "$WORK/tree.q" >/dev/null
echo
echo "Copying a tree of $TREE_FILES small files"
echo "  cp -a                     $(fmt "$cp_tree")"
echo "  fs_copy_dir               $(fmt "$q_tree")   speed ratio cp/quarn = $(bench_ratio "$cp_tree" "$q_tree") (target >= 0.9)"
echo "  fs_copy_dir, verified     $(fmt "$q_tree_v")   speed ratio cp/quarn = $(bench_ratio "$cp_tree" "$q_tree_v")"
