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

work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-XXXXXX")"
serve_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

file="$work/data.bin"
echo "creating a ${size_mib} MiB file..."
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$file"
cat "$file" > /dev/null

mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$binary" --serve > "$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
for _ in $(seq 100); do
  grep -q '^QUARN_SERVE ' "$work/serve.out" 2>/dev/null && break
  sleep 0.1
done
url="$(sed -n 's/^QUARN_SERVE //p' "$work/serve.out")"
[ -n "$url" ] || { echo "quarn --serve did not start" >&2; cat "$work/serve.err" >&2; exit 1; }
port="$(echo "$url" | sed -E 's#http://127\.0\.0\.1:([0-9]+)/.*#\1#')"
token="${url##*token=}"

invoke_checksum() {  # algorithm -> prints the digest
  curl -s --max-time 600 -H "x-quarn-ipc-token: $token" -H 'content-type: application/json' \
    --data "{\"cmd\":\"fs_checksum\",\"args\":{\"path\":\"$file\",\"algorithm\":\"$1\"}}" \
    "http://127.0.0.1:$port/ipc/invoke" | sed -E 's/.*"value":"([0-9a-f]+)".*/\1/'
}

now() { date +%s.%N; }

# Best of `runs` wall-clock seconds of a command; its output goes to $work/last.out.
best_of() {
  local best="" start end t
  for _ in $(seq "$runs"); do
    start=$(now)
    "$@" > "$work/last.out"
    end=$(now)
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
