#!/usr/bin/env bash
# Compares Quarn's Bunny Storage upload and download of one large file
# (through `quarn --serve`, as the interface drives it) with curl sending the
# same requests (a chunked PUT without Expect, a GET) to the same local
# stand-in of the service over HTTPS on loopback, and prints the throughput
# ratios, Quarn's peak memory, and how busy the stand-in was.
#
#   bench/bunny_transfer.sh [--size-mib N] [--rounds N] [--events] [--build DIR]
#
# The stand-in (tests/fixtures/bunny_storage_server.py) is a Python server:
# it keeps the files on disk (--store-dir) and hashes nothing here
# (--no-checksums), but it may still be what limits both tools; its CPU time
# per transfer is printed beside the figures to tell. --events keeps an event
# stream open on Quarn's host while it transfers, as the interface does, and
# counts the transfer-progress events each transfer sent on it, whether the
# last one carried the final "done", and whether the host kept the stream
# open to the end (it closes a stream that falls too far behind).
#
# Each transfer runs --rounds times (default 3), the tools taking turns; the
# best time of each is reported. Quarn's downloads are flushed to disk before
# they are published (curl's are not), so the download is also timed as curl
# followed by `sync` of its file. Needs python3, curl and openssl.
# Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
size_mib=1024
rounds=3
events=0
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) size_mib="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --events) events=1; shift ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work bunny

# --- the stand-in ------------------------------------------------------------
mkdir -p "$work/pki" "$work/store" "$work/local"
bash "$root/tests/fixtures/make_test_ca.sh" "$work/pki"
zone=bench
key=bench-access-key
/usr/bin/python3 "$root/tests/fixtures/bunny_storage_server.py" --cert "$work/pki/server.pem" \
  --key "$work/pki/server.key" --zone "$zone" --access-key "$key" --store-dir "$work/store" --no-checksums \
  >"$work/standin.out" 2>"$work/standin.err" &
standin_pid=$!
bench_pids+=("$standin_pid")
for _ in $(seq 200); do grep -q BUNNY_STORAGE "$work/standin.out" 2>/dev/null && break; sleep 0.05; done
port="$(sed -nE 's/^BUNNY_STORAGE https=([0-9]+) .*/\1/p' "$work/standin.out")"
[ -n "$port" ] || { echo "the stand-in did not start" >&2; cat "$work/standin.err" >&2; exit 1; }
endpoint="https://127.0.0.1:$port"
export SSL_CERT_FILE="$work/pki/ca.pem"

# The stand-in's CPU seconds so far (user + system).
standin_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$standin_pid/stat"; }
busy() { awk -v c="$1" -v t="$2" 'BEGIN { printf "%.0f%%", 100 * c / t }'; }

# --- data --------------------------------------------------------------------
echo "preparing a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/local/source.bin"

# --- Quarn's host ------------------------------------------------------------
bench_start_serve "$quarn"
out=$(bench_request "{\"cmd\":\"bunny_storage_connect\",\"args\":{\"hostingId\":\"bench\",\"endpoint\":\"$endpoint\",\"storageZoneName\":\"$zone\",\"accessKey\":\"$key\"}}")
[ "$out" = '{"ok":true,"value":null}' ] || { echo "connect failed: $out" >&2; exit 1; }
if [ "$events" = 1 ]; then
  curl -sS -N "$bench_base/ipc/events?token=$bench_token" >"$work/events.txt" &
  events_pid=$!
  bench_pids+=("$events_pid")
fi
# The events of one transfer id on the stream so far, and the status of the
# last one.
events_of() { grep -c "\"transferId\":\"$1\"" "$work/events.txt" || true; }
last_status_of() { grep "\"transferId\":\"$1\"" "$work/events.txt" | tail -1 | sed -E 's/.*"status":"([a-z]+)".*/\1/'; }

curl_put=(curl -sS -f --cacert "$SSL_CERT_FILE" -H "AccessKey: $key" -H 'Content-Type: application/octet-stream' -H 'Expect:' -T -)
curl_get=(curl -sS -f --cacert "$SSL_CERT_FILE" -H "AccessKey: $key")
# Quarn flushes a download to disk before it publishes it; curl then sync
# of its file is the same work.
curl_get_synced() { "${curl_get[@]}" -o "$1" "$2" && sync -- "$1"; }
curl_up=""; curl_down=""; curl_down_sync=""; quarn_up=""; quarn_down=""
cpu_curl_up=0; cpu_curl_down=0; cpu_quarn_up=0; cpu_quarn_down=0

# Runs a timed command; sets took (seconds) and cpu (the stand-in's seconds).
timed() {
  local c0 t0 t1
  c0=$(standin_cpu); t0=$(bench_now)
  "$@"
  t1=$(bench_now)
  took=$(bench_elapsed "$t0" "$t1")
  cpu=$(awk -v a="$c0" -v b="$(standin_cpu)" 'BEGIN { printf "%.3f", b - a }')
}
quarn() {  # $1 command, $2 arguments; fails unless it answered true
  local out
  out=$(bench_request "{\"cmd\":\"$1\",\"args\":$2}")
  [ "$out" = '{"ok":true,"value":true}' ] || { echo "$1 failed: $out" >&2; exit 1; }
}

for round in $(seq "$rounds"); do
  echo "  round $round of $rounds"
  timed "${curl_put[@]}" "$endpoint/$zone/curl.bin" < "$work/local/source.bin" >/dev/null
  curl_up=$(bench_best "$curl_up" "$took"); [ "$curl_up" = "$took" ] && cpu_curl_up=$cpu
  timed "${curl_get[@]}" -o "$work/local/curl-back.bin" "$endpoint/$zone/curl.bin"
  curl_down=$(bench_best "$curl_down" "$took"); [ "$curl_down" = "$took" ] && cpu_curl_down=$cpu
  cmp -s "$work/local/source.bin" "$work/local/curl-back.bin" || { echo "curl's download differs" >&2; exit 1; }
  rm -f "$work/local/curl-back.bin"
  timed curl_get_synced "$work/local/curl-back.bin" "$endpoint/$zone/curl.bin"
  curl_down_sync=$(bench_best "$curl_down_sync" "$took")
  rm -f "$work/local/curl-back.bin"

  timed quarn bunny_storage_upload "{\"hostingId\":\"bench\",\"localPath\":\"$work/local/source.bin\",\"remotePath\":\"/quarn.bin\",\"transferId\":\"up$round\"}"
  quarn_up=$(bench_best "$quarn_up" "$took"); [ "$quarn_up" = "$took" ] && cpu_quarn_up=$cpu
  timed quarn bunny_storage_download "{\"hostingId\":\"bench\",\"remotePath\":\"/quarn.bin\",\"localPath\":\"$work/local/quarn-back.bin\",\"transferId\":\"down$round\"}"
  quarn_down=$(bench_best "$quarn_down" "$took"); [ "$quarn_down" = "$took" ] && cpu_quarn_down=$cpu
  cmp -s "$work/local/source.bin" "$work/local/quarn-back.bin" || { echo "Quarn's download differs" >&2; exit 1; }
  rm -f "$work/local/quarn-back.bin"
done
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$serve_pid/status")
if [ "$events" = 1 ]; then
  sleep 0.5  # the last frames on their way
  stream_open=yes; kill -0 "$events_pid" 2>/dev/null || stream_open="no (the host dropped it)"
  event_lines=()
  for round in $(seq "$rounds"); do
    event_lines+=("$(printf '  events, round %s: upload %s (last "%s"), download %s (last "%s")' "$round" \
      "$(events_of "up$round")" "$(last_status_of "up$round")" "$(events_of "down$round")" "$(last_status_of "down$round")")")
  done
fi

mib_s() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", s / t }'; }
echo "Bunny Storage, ${size_mib} MiB over HTTPS on loopback against the Python stand-in, best of $rounds$([ "$events" = 1 ] && echo ", event stream open")"
printf '  upload:   curl %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   throughput quarn/curl %s\n' \
  "$curl_up" "$(mib_s "$curl_up")" "$quarn_up" "$(mib_s "$quarn_up")" "$(bench_ratio "$curl_up" "$quarn_up")"
printf '  download: curl %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   throughput quarn/curl %s\n' \
  "$curl_down" "$(mib_s "$curl_down")" "$quarn_down" "$(mib_s "$quarn_down")" "$(bench_ratio "$curl_down" "$quarn_down")"
printf '  download, curl then sync of its file: curl %6.2f s (%s MiB/s)   throughput quarn/curl+sync %s\n' \
  "$curl_down_sync" "$(mib_s "$curl_down_sync")" "$(bench_ratio "$curl_down_sync" "$quarn_down")"
echo "  quarn peak memory (VmHWM): $((peak_kib / 1024)) MiB"
if [ "$events" = 1 ]; then
  printf '%s\n' "${event_lines[@]}"
  echo "  event stream still open at the end: $stream_open; $(wc -c < "$work/events.txt") bytes received"
fi
printf '  stand-in CPU busy (its CPU time / the transfer time): upload curl %s quarn %s; download curl %s quarn %s\n' \
  "$(busy "$cpu_curl_up" "$curl_up")" "$(busy "$cpu_quarn_up" "$quarn_up")" \
  "$(busy "$cpu_curl_down" "$curl_down")" "$(busy "$cpu_quarn_down" "$quarn_down")"
