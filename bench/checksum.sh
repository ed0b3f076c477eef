#!/usr/bin/env bash
# Times fs_checksum (SHA-256 and SHA-512) of a 2 GiB file through the built
# `quarn --serve`, beside coreutils' sha256sum and sha512sum on the same file,
# and prints the ratios (quarn time / coreutils time; below 1 is faster).
# The file is read once beforehand so every run hashes from the page cache.
# Usage: bench/checksum.sh [size in MiB, default 2048] [runs, default 3]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="${QUARN_BINARY:-$root/build/quarn}"
size_mib="${1:-2048}"
runs="${2:-3}"
[ -x "$binary" ] || { echo "build first: $binary not found" >&2; exit 1; }

source "$root/bench/serve_lib.sh"
bench_work

file="$work/data.bin"
echo "creating a ${size_mib} MiB file..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null

bench_start_serve "$binary"

invoke_checksum() {  # algorithm -> prints the digest
  bench_invoke "{\"cmd\":\"fs_checksum\",\"args\":{\"path\":\"$file\",\"algorithm\":\"$1\"}}"
  sed -E 's/.*"value":"([0-9a-f]+)".*/\1/' "$work/reply"
}


# Best of `runs` wall-clock seconds of a command; its output goes to $work/last.out.
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(bench_now)
    "$@" > "$work/last.out"
    end=$(bench_now)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

printf '%-8s %12s %12s %8s\n' algo quarn_s coreutils_s ratio
for algo in sha256 sha512; do
  q=$(best_of invoke_checksum "$algo"); q_digest="$(cat "$work/last.out")"
  c=$(best_of "${algo}sum" "$file"); c_digest="$(cut -d' ' -f1 "$work/last.out")"
  if [ "$q_digest" != "$c_digest" ]; then
    echo "digest mismatch for $algo: quarn $q_digest, coreutils $c_digest" >&2
    exit 1
  fi
  printf '%-8s %12.3f %12.3f %8.3f\n' "$algo" "$q" "$c" "$(echo "$q / $c" | bc -l)"
done
