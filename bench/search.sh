#!/usr/bin/env bash
# Content search over a tree of 50,000 text files (about 200 MB): Quarn's
# `fs_search` through `quarn --serve` beside `grep -rl`, with warm caches.
# Prints the best of RUNS timings of each and their ratio (target: <= 1.5).
#
#   bench/search.sh [build-dir]      env: RUNS=5 FILES=50000 TOTAL_MB=200 KEEP=1
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
quarn="$build/quarn"
runs="${RUNS:-5}"
files="${FILES:-50000}"
total_mb="${TOTAL_MB:-200}"
[ -x "$quarn" ] || { echo "no $quarn: build first (scripts/build.sh)" >&2; exit 1; }

source "$root/bench/serve_lib.sh"
bench_work search

echo "making $files files, about $total_mb MB, in $work/tree ..."
python3 - "$work/tree" "$files" "$total_mb" <<'PY'
import os, random, sys
root, count, total_mb = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(42)
words = ["alpha", "beta", "gamma", "delta", "config", "value", "return", "static", "buffer",
         "thread", "window", "panel", "transfer", "server", "profile", "résumé", "naïve", "Straße"]
avg = total_mb * 1024 * 1024 // count
lines = []
for _ in range(4096):
    lines.append(" ".join(rnd.choice(words) for _ in range(rnd.randint(3, 14))) + "\n")
blob = "".join(lines).encode()
for i in range(count):
    d = os.path.join(root, "d%03d" % (i % 250), "s%02d" % (i // 250 % 20))
    if i < 5000:
        os.makedirs(d, exist_ok=True)
    size = rnd.randint(avg // 2, avg * 3 // 2)
    start = rnd.randrange(0, len(blob) - size)
    data = bytearray(blob[start:start + size].decode("utf-8", "ignore").encode())
    if i % 97 == 0:  # about one file in a hundred holds the text sought, near its end
        pos = data.rfind(b"\n", 0, max(1, len(data) - 200)) + 1
        data[pos:pos] = b"\nthe NeedleMarker sits here\n"
    with open(os.path.join(d, "f%05d.txt" % i), "wb") as f:
        f.write(data)
PY
du -sh "$work/tree" | cut -f1 | sed 's/^/tree size: /'

bench_start_serve "$quarn"

search() {  # $1: caseSensitive (true/false); the answer lands in $work/reply
  bench_invoke "{\"cmd\":\"fs_search\",\"args\":{\"path\":\"$work/tree\",\"options\":{\"namePattern\":\"*\",\"contentPattern\":\"NeedleMarker\",\"recursive\":true,\"caseSensitive\":$1}}}"
}

best() {  # best wall time in seconds of `runs` runs of the command
  local best_ns="" start end
  for _ in $(seq 1 "$runs"); do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    if [ -z "$best_ns" ] || [ $((end - start)) -lt "$best_ns" ]; then best_ns=$((end - start)); fi
  done
  awk -v ns="$best_ns" 'BEGIN { printf "%.3f", ns / 1e9 }'
}

# Warm the page cache and check that both find the same files.
search true
grep -rl NeedleMarker "$work/tree" >"$work/grep.out" || true
quarn_hits=$(python3 -c 'import json,sys; a=json.load(open(sys.argv[1])); print(len(a["value"]["results"]))' "$work/reply")
grep_hits=$(wc -l <"$work/grep.out")
echo "hits: quarn $quarn_hits, grep $grep_hits"
[ "$quarn_hits" = "$grep_hits" ] || { echo "the two searches disagree" >&2; exit 1; }

report() {  # label, quarn seconds, grep seconds
  awk -v l="$1" -v q="$2" -v g="$3" 'BEGIN { printf "%-40s quarn %6.3f s   grep %6.3f s   ratio %.2f\n", l, q, g, q / g }'
}
q=$(best search true);  g=$(best env LC_ALL=C grep -rl NeedleMarker "$work/tree")
report "case-sensitive (grep -rl, LC_ALL=C)" "$q" "$g"
g8=$(best env LC_ALL=C.UTF-8 grep -rl NeedleMarker "$work/tree")
report "case-sensitive (grep -rl, C.UTF-8)" "$q" "$g8"
q=$(best search false); g=$(best env LC_ALL=C.UTF-8 grep -rli NeedleMarker "$work/tree")
report "ignoring case (grep -rli, C.UTF-8)" "$q" "$g"
