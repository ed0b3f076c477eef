#!/usr/bin/env bash
# Compares Quarn's FTP folder transfers of many small files (through
# `quarn --serve`, as the interface drives them: `ftp_upload_dir` and
# `ftp_download_dir` with the interface's default options, conflict policy
# "overwrite-older", an event stream open) with `lftp mirror` (`mirror -R` for
# the upload and the replace, lftp's own defaults: one file at a time), and
# on flat folders with `rclone copy` both ways (its defaults, the remote on
# its command line, a throw-away configuration in the work folder; its FTP
# backend takes pyftpdlib's answer for a folder that is not there yet for a
# failure, so it cannot make nested folders there, and its upload goes into
# a folder made for it beforehand), against the pyftpdlib
# server of the tests (MLSD) on loopback. Prints the times, the speed ratios,
# the FTP commands each client sent, the transfer-progress events Quarn sent
# and how busy the server was (its CPU time over the run's time).
#
#   bench/small_files_ftp.sh [--files "1000 5000"] [--shapes "flat nested"]
#                            [--servers "forking single"] [--rounds N] [--build DIR]
#
# Every file holds 4 KiB. "flat" puts them all in one folder; "nested" spreads
# them evenly over the 64 folders three levels below the root (4 x 4 x 4).
# Each upload and download goes into a destination that does not exist yet;
# the replace uploads the same files again into each tool's own copy once
# they are newer there, so that every file replaces its copy; --rounds
# (default 1) repeats each one, the tools taking turns, and keeps the best
# time.
#
# Servers: "forking" serves each control connection in a process of its own,
# as vsftpd, proftpd and pure-ftpd do; "single" serves every connection on one
# Python thread. A client with several files in flight is bounded by the
# single server's one CPU: when its busy share nears 100 %, the ratio measures
# the server, not the client.
#
# Needs /usr/bin/python3 with pyftpdlib and lftp (scripts/apt/ftp.txt), and
# rclone for its rows (left out without it).
# Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
files_list="1000 5000"
shapes="flat nested"
servers="forking single"
rounds=1
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files_list="$2"; shift 2 ;;
    --shapes) shapes="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --servers) servers="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }
command -v lftp >/dev/null || { echo "lftp is missing (scripts/apt/ftp.txt)" >&2; exit 1; }
/usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "pyftpdlib is missing (scripts/apt/ftp.txt)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work small-ftp

# --- servers ------------------------------------------------------------------
mkdir -p "$work/root" "$work/local"
server_pid=""
# Starts the server of the given kind on a fresh port and connects Quarn to it
# (hosting "bench-<kind>"). The server logs every command it receives
# (pyftpdlib's own log, on stderr), which tells how many each client sent.
start_server() {
  local kind="$1" extra=()
  [ "$kind" = forking ] && extra=(--processes)
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null || true; fi
  port="$(bench_free_port)"
  : >"$work/ftpd.out"; : >"$work/ftpd.log"
  /usr/bin/python3 - "$root/tests/integration/ftp/pyftpd_server.py" "$port" "$work/root" "${extra[@]}" \
    >"$work/ftpd.out" 2>"$work/ftpd.log" <<'PY' &
import logging, runpy, sys
script, port, top = sys.argv[1:4]
logging.basicConfig(level=logging.DEBUG, format="%(message)s")
sys.argv = [script, "--port", port, "--root", top] + sys.argv[4:]
runpy.run_path(script, run_name="__main__")
PY
  server_pid=$!
  bench_pids+=("$server_pid")
  for _ in $(seq 200); do grep -q READY "$work/ftpd.out" 2>/dev/null && break; sleep 0.05; done
  grep -q READY "$work/ftpd.out" || { echo "the FTP server did not start" >&2; cat "$work/ftpd.log" >&2; exit 1; }
  hosting="bench-$kind"
  out=$(invoke ftp_connect "{\"hostingId\":\"$hosting\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"user\",\"password\":\"secret\",\"useTls\":false}")
  [ "$out" = '{"ok":true,"value":null}' ] || { echo "connect failed: $out" >&2; exit 1; }
}
# Commands the server received so far ("<- CMD ..." lines of its log).
commands_so_far() { grep -c -- '<- ' "$work/ftpd.log" || true; }
# CPU time (clock ticks) the server used so far: its own, its reaped
# children's and its live children's.
server_ticks() {
  local total pid
  total=$(awk '{print $14+$15+$16+$17}' "/proc/$server_pid/stat")
  for pid in $(pgrep -P "$server_pid" || true); do
    total=$(( total + $(awk '{print $14+$15+$16+$17}' "/proc/$pid/stat" 2>/dev/null || echo 0) ))
  done
  echo "$total"
}
ticks_per_s=$(getconf CLK_TCK)
# The server's CPU time over the run's time, in percent.
busy_share() { awk -v t="$1" -v s="$2" -v hz="$ticks_per_s" 'BEGIN { printf "%.0f", 100 * t / hz / s }'; }

# --- Quarn's host with an event stream open, as the page keeps one -------------
bench_start_serve "$quarn"
curl -sS -N "$bench_base/ipc/events?token=$bench_token" >"$work/events.txt" &
bench_pids+=($!)
invoke() { bench_request "{\"cmd\":\"$1\",\"args\":$2}"; }
options='{"mode":"auto","overwrite":"overwrite-older","resume":true,"preserveTimestamps":true,"preservePermissions":false,"followSymlinks":true,"createDirs":true,"verifyAfterTransfer":false}'
lftp_run() { lftp -u user,secret -e "set cmd:fail-exit yes; $1; quit" "ftp://127.0.0.1:$port" >/dev/null; }
has_rclone=0; command -v rclone >/dev/null && has_rclone=1
[ "$has_rclone" = 1 ] || echo "rclone is missing (scripts/apt/ftp.txt): its rows are left out" >&2
: >"$work/rclone.conf"
# rclone copy FROM TO, either of them a path on the server as ":ftp:/PATH".
rclone_run() {
  local remote=":ftp,host=127.0.0.1,port=$port,user=user,pass=$rclone_pass:"
  RCLONE_CONFIG="$work/rclone.conf" rclone copy -q "${1/#:ftp:/$remote}" "${2/#:ftp:/$remote}"
}
[ "$has_rclone" = 1 ] && rclone_pass="$(RCLONE_CONFIG="$work/rclone.conf" rclone obscure secret)"
# transfer-progress events of one transfer id seen on the stream so far.
events_of() { grep -c "\"transferId\":\"$1\"" "$work/events.txt" || true; }
final_of() { grep "\"transferId\":\"$1\"" "$work/events.txt" | tail -1 | sed -E 's/.*"status":"([a-z]+)".*/\1/'; }

# Gives every file under $1 the modification time $2 (seconds since 1970).
set_times() { find "$1" -type f -exec touch -d "@$2" {} +; }


# Waits until the loopback has free ephemeral ports for a run of $1 files:
# every passive data connection holds two of them in TIME_WAIT for a minute
# after it closes, and a server that finds none refuses the connection (the
# machine's settings stay as they are). Says when it waited.
wait_for_ports() {
  local need=$(( 2 * $1 + 1000 )) low high busy waited=0
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  while :; do
    busy=$(ss -tan state time-wait | tail -n +2 | wc -l)
    [ $(( high - low + 1 - busy )) -ge "$need" ] && break
    [ "$waited" = 0 ] && echo "  waiting for loopback ports: $busy in TIME_WAIT, $need needed of $(( high - low + 1 ))"
    waited=$(( waited + 1 ))
    [ "$waited" -gt 130 ] && { echo "  still $busy ports in TIME_WAIT after $waited s; going on" >&2; break; }
    sleep 1
  done
  [ "$waited" = 0 ] || echo "  waited $waited s for ports"
}

# One timed transfer, its copy compared with the source ($src); each sets
# took (seconds), cmds (FTP commands the server received) and busy (the
# server's busy share), timed_quarn also events and final (the transfer's
# events and the last one's status).
timed_lftp() {  # lftp command, the copy it makes
  local c0 s0 t0 t1
  wait_for_ports "$files"
  c0=$(commands_so_far); s0=$(server_ticks); t0=$(bench_now)
  lftp_run "$1"
  t1=$(bench_now); cmds=$(( $(commands_so_far) - c0 )); took=$(bench_elapsed "$t0" "$t1")
  busy=$(busy_share "$(( $(server_ticks) - s0 ))" "$took")
  diff -r "$src" "$2" >/dev/null || { echo "lftp's copy $2 differs" >&2; exit 1; }
}
timed_rclone() {  # from, to (":ftp:/PATH" on the server), the copy it makes
  local c0 s0 t0 t1
  wait_for_ports "$files"
  c0=$(commands_so_far); s0=$(server_ticks); t0=$(bench_now)
  rclone_run "$1" "$2"
  t1=$(bench_now); cmds=$(( $(commands_so_far) - c0 )); took=$(bench_elapsed "$t0" "$t1")
  busy=$(busy_share "$(( $(server_ticks) - s0 ))" "$took")
  diff -r "$src" "$3" >/dev/null || { echo "rclone's copy $3 differs" >&2; exit 1; }
}
timed_quarn() {  # command, transfer id, its folder arguments, the copy it makes
  local c0 s0 t0 t1 out
  wait_for_ports "$files"
  c0=$(commands_so_far); s0=$(server_ticks); t0=$(bench_now)
  out=$(invoke "$1" "{\"hostingId\":\"$hosting\",$3,\"transferId\":\"$2\",\"options\":$options}")
  t1=$(bench_now); cmds=$(( $(commands_so_far) - c0 )); took=$(bench_elapsed "$t0" "$t1")
  busy=$(busy_share "$(( $(server_ticks) - s0 ))" "$took")
  [ "$out" = '{"ok":true,"value":true}' ] || { echo "$1 failed: $out" >&2; exit 1; }
  diff -r "$src" "$4" >/dev/null || { echo "Quarn's copy $4 differs" >&2; exit 1; }
  sleep 0.2  # the last events on their way
  events=$(events_of "$2"); final=$(final_of "$2")
}
# keep NAME: when this run's time is the best so far of NAME (l_up, q_down...),
# keeps it with its counts in NAME, NAME_cmds, NAME_busy (and for Quarn's runs
# NAME_events, NAME_final).
keep() {
  local best
  best=$(bench_best "${!1}" "$took")
  [ "$best" = "$took" ] || return 0
  printf -v "$1" '%s' "$took"; printf -v "$1_cmds" '%s' "$cmds"; printf -v "$1_busy" '%s' "$busy"
  printf -v "$1_events" '%s' "${events:-0}"; printf -v "$1_final" '%s' "${final:-}"
}
rclone_row() {  # name, direction, r_ and q_ prefix base (up/down)
  local r="r_$3" q="q_$3" rc="r_$3_cmds" rb="r_$3_busy"
  printf '  %-8s %-13s %-9s rclone %7.2f s (%5d cmds, server %3d%%)   quarn %7.2f s   speed quarn/rclone %s' \
    "$kind" "$1" "$2:" "${!r}" "${!rc}" "${!rb}" "${!q}" "$(bench_ratio "${!r}" "${!q}")"
}
row() {  # name, direction, l_ or q_ prefix base (up/down)
  local l="l_$3" q="q_$3" lc="l_$3_cmds" qc="q_$3_cmds" lb="l_$3_busy" qb="q_$3_busy" qe="q_$3_events" qf="q_$3_final"
  printf '  %-8s %-13s %-9s lftp %7.2f s (%5d cmds, server %3d%%)   quarn %7.2f s (%5d cmds, server %3d%%, %5d events, last "%s")   speed quarn/lftp %s' \
    "$kind" "$1" "$2:" "${!l}" "${!lc}" "${!lb}" "${!q}" "${!qc}" "${!qb}" "${!qe}" "${!qf}" "$(bench_ratio "${!l}" "${!q}")"
}

results=()
for kind in $servers; do
  start_server "$kind"
  for files in $files_list; do
    for shape in $shapes; do
      name="$shape-$files"
      src="$work/local/src-$name"
      rm -rf "$src"
      bench_make_tree "$src" "$files" "$shape" 4
      cp -a "$src" "$work/root/down-$name"  # what both clients download
      q_up=""; l_up=""; q_re=""; l_re=""; q_down=""; l_down=""; r_up=""; r_down=""
      with_rclone=0; [ "$has_rclone" = 1 ] && [ "$shape" = flat ] && with_rclone=1
      for round in $(seq "$rounds"); do
        echo "$kind $name: round $round of $rounds"
        rm -rf "$work/root/lftp-$name" "$work/root/quarn-$name" "$work/local/lftp-$name" "$work/local/quarn-$name" \
          "$work/root/rclone-$name" "$work/local/rclone-$name"

        events=""; final=""
        set_times "$src" 1600000000
        timed_lftp "mirror -R $src /lftp-$name" "$work/root/lftp-$name"; keep l_up
        if [ "$with_rclone" = 1 ]; then
          # rclone reads the destination folder first, and takes pyftpdlib's
          # answer for a missing one (501) for a failure: it is made for it.
          mkdir "$work/root/rclone-$name"
          timed_rclone "$src" ":ftp:/rclone-$name" "$work/root/rclone-$name"; keep r_up
        fi
        timed_quarn ftp_upload_dir "up-$kind-$name-$round" "\"localDir\":\"$src\",\"remoteDir\":\"/quarn-$name\"" "$work/root/quarn-$name"; keep q_up

        # Newer here than the copies: each tool replaces every file of its own.
        events=""; final=""
        set_times "$src" 1700000000
        timed_lftp "mirror -R $src /lftp-$name" "$work/root/lftp-$name"; keep l_re
        timed_quarn ftp_upload_dir "re-$kind-$name-$round" "\"localDir\":\"$src\",\"remoteDir\":\"/quarn-$name\"" "$work/root/quarn-$name"; keep q_re

        events=""; final=""
        timed_lftp "mirror /down-$name $work/local/lftp-$name" "$work/local/lftp-$name"; keep l_down
        if [ "$with_rclone" = 1 ]; then timed_rclone ":ftp:/down-$name" "$work/local/rclone-$name" "$work/local/rclone-$name"; keep r_down; fi
        timed_quarn ftp_download_dir "down-$kind-$name-$round" "\"remoteDir\":\"/down-$name\",\"localDir\":\"$work/local/quarn-$name\"" "$work/local/quarn-$name"; keep q_down
      done
      results+=("$(row "$name" upload up)")
      results+=("$(row "$name" replace re)")
      results+=("$(row "$name" download down)")
      if [ "$with_rclone" = 1 ]; then
        results+=("$(rclone_row "$name" upload up)")
        results+=("$(rclone_row "$name" download down)")
      fi
      rm -rf "$src" "$work/root/down-$name" "$work/root/lftp-$name" "$work/root/quarn-$name" \
        "$work/local/lftp-$name" "$work/local/quarn-$name" "$work/root/rclone-$name" "$work/local/rclone-$name"
    done
  done
done

echo "FTP folders of 4 KiB files over loopback against pyftpdlib (MLSD), interface defaults (overwrite-older), best of $rounds; load: $(uptime | sed 's/.*load average: //')"
printf '%s\n' "${results[@]}"
