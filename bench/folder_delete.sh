#!/usr/bin/env bash
# The window's delete of a remote folder of small files: `sftp_delete` and
# `ftp_delete` of a folder (isDir, with a delete id, as the interface sends
# them, an event stream open) through `quarn --serve`, beside OpenSSH's
# `sftp` (a batch of one "rm" per file and one "rmdir" per folder, deepest
# first, its connection included) against the same OpenSSH sshd, and beside
# `lftp` ("rm -r", its connection included) against the tests' pyftpdlib
# server (forking, MLSD), all on loopback. Prints the times, the ratios,
# the SFTP channels each Quarn delete opened (from sshd's log) and the FTP
# commands each client sent (from the server's log).
#
#   bench/folder_delete.sh [--files "300 3000"] [--layouts "flat nested"]
#                          [--protocols "sftp ftp"] [--rounds N] [--build DIR]
#
# Each folder holds that many files of 4 KiB: "flat" in the folder itself,
# "nested" spread over the leaves of a tree three folders deep (5 x 5 x 5
# leaves). Every delete removes a fresh copy made on the server's disk; each
# runs --rounds times (default 2), the tools taking turns, and the best time
# of each is kept.
#
# SFTP needs root (sshd) and scripts/apt/sftp.txt; FTP needs
# scripts/apt/ftp.txt (pyftpdlib, lftp). Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
files_list="300 3000"
layouts="flat nested"
protocols="sftp ftp"
rounds=2
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files_list="$2"; shift 2 ;;
    --layouts) layouts="$2"; shift 2 ;;
    --protocols) protocols="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work folder-delete
chmod 755 "$work"
mkdir -p "$work/remote" "$work/local"
bench_start_serve "$quarn"
curl -sS -N "$bench_base/ipc/events?token=$bench_token" >"$work/events.txt" &
bench_pids+=($!)

# OpenSSH sftp's batch for removing DIR (as the server names it): one rm per
# file, one rmdir per folder, deepest first.
sftp_batch() {
  local dir="$1"
  find "$dir" -type f -printf 'rm "%p"\n'
  find "$dir" -depth -type d -printf 'rmdir "%p"\n'
}

# --- SFTP ---------------------------------------------------------------------
start_sftp() {
  [ "$(id -u)" = 0 ] || { echo "sftp: needs root (sshd)" >&2; return 1; }
  bench_start_sshd
  sftp_port="$sshd_port"
  bench_invoke "{\"cmd\":\"sftp_connect\",\"args\":{\"hostingId\":\"sftp\",\"host\":\"127.0.0.1\",\"port\":$sftp_port,\"username\":\"root\",\"password\":\"bench\",\"sshKeyPath\":\"$work/id_quarn\",\"approvedFingerprint\":\"$sshd_fingerprint\"}}"
  sftp_cmd=(sftp -q -b - -P "$sftp_port" -i "$work/id_openssh" -o IdentitiesOnly=yes -o BatchMode=yes
    -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes root@127.0.0.1)
}
# The SFTP channels sshd opened so far.
channels() { grep -c "subsystem 'sftp'" "$work/sshd.log" || true; }

# --- FTP ----------------------------------------------------------------------
start_ftp() {
  command -v lftp >/dev/null || { echo "ftp: lftp is missing (scripts/apt/ftp.txt)" >&2; return 1; }
  mkdir -p "$work/ftproot"
  ftp_port="$(bench_free_port)"
  /usr/bin/python3 - "$root/tests/integration/ftp/pyftpd_server.py" "$ftp_port" "$work/ftproot" \
    >"$work/ftpd.out" 2>"$work/ftpd.log" <<'PY' &
import logging, runpy, sys
script, port, top = sys.argv[1:4]
logging.basicConfig(level=logging.DEBUG, format="%(message)s")
sys.argv = [script, "--port", port, "--root", top, "--processes"]
runpy.run_path(script, run_name="__main__")
PY
  bench_pids+=($!)
  for _ in $(seq 200); do grep -q READY "$work/ftpd.out" 2>/dev/null && break; sleep 0.05; done
  grep -q READY "$work/ftpd.out" || { echo "the FTP server did not start" >&2; return 1; }
  bench_invoke "{\"cmd\":\"ftp_connect\",\"args\":{\"hostingId\":\"ftp\",\"host\":\"127.0.0.1\",\"port\":$ftp_port,\"username\":\"user\",\"password\":\"secret\",\"useTls\":false}}"
}
# FTP commands the server received so far ("<- CMD ..." lines of its log).
ftp_commands() { grep -c -- '<- ' "$work/ftpd.log" || true; }

# A timed Quarn delete of the folder PATH on HOSTING with the command CMD;
# sets took. Its events are counted from the stream.
quarn_delete() {
  local cmd="$1" hosting="$2" path="$3" id="$4" t0 t1 out
  t0=$(bench_now)
  out=$(bench_request "{\"cmd\":\"$cmd\",\"args\":{\"hostingId\":\"$hosting\",\"path\":\"$path\",\"isDir\":true,\"deleteId\":\"$id\"}}")
  t1=$(bench_now)
  [ "$out" = '{"ok":true,"value":null}' ] || { echo "$cmd failed: $out" >&2; exit 1; }
  took=$(bench_elapsed "$t0" "$t1")
}

results=()
for protocol in $protocols; do
  if [ "$protocol" = sftp ]; then start_sftp || continue; else start_ftp || continue; fi
  for count in $files_list; do
    for layout in $layouts; do
      src="$work/local/src-$layout-$count"
      rm -rf "$src"
      bench_make_tree "$src" "$count" "$layout"
      ref="" mine="" used="" ref_cmds="" mine_cmds=""
      for round in $(seq "$rounds"); do
        echo "$protocol, $count files, $layout: round $round of $rounds"
        if [ "$protocol" = sftp ]; then
          target="$work/remote/d-$count-$layout"
          rm -rf "$target"; cp -a "$src" "$target"; sync
          sftp_batch "$target" >"$work/batch"
          t0=$(bench_now); "${sftp_cmd[@]}" <"$work/batch" >/dev/null; t1=$(bench_now)
          [ ! -e "$target" ] || { echo "OpenSSH left $target" >&2; exit 1; }
          ref=$(bench_best "$ref" "$(bench_elapsed "$t0" "$t1")")

          rm -rf "$target"; cp -a "$src" "$target"; sync
          c0=$(channels)
          quarn_delete sftp_delete sftp "$target" "sftp-$count-$layout-$round"
          [ ! -e "$target" ] || { echo "Quarn left $target" >&2; exit 1; }
          mine=$(bench_best "$mine" "$took")
          used=$(( $(channels) - c0 ))
        else
          target="/d-$count-$layout"
          rm -rf "$work/ftproot$target"; cp -a "$src" "$work/ftproot$target"; sync
          c0=$(ftp_commands); t0=$(bench_now)
          lftp -u user,secret -e "set cmd:fail-exit yes; rm -r $target; quit" "ftp://127.0.0.1:$ftp_port" >/dev/null
          t1=$(bench_now); ref_cmds=$(( $(ftp_commands) - c0 ))
          [ ! -e "$work/ftproot$target" ] || { echo "lftp left $target" >&2; exit 1; }
          ref=$(bench_best "$ref" "$(bench_elapsed "$t0" "$t1")")

          rm -rf "$work/ftproot$target"; cp -a "$src" "$work/ftproot$target"; sync
          c0=$(ftp_commands)
          quarn_delete ftp_delete ftp "$target" "ftp-$count-$layout-$round"
          mine_cmds=$(( $(ftp_commands) - c0 ))
          [ ! -e "$work/ftproot$target" ] || { echo "Quarn left $target" >&2; exit 1; }
          mine=$(bench_best "$mine" "$took")
        fi
      done
      rm -rf "$src"
      events=$(grep -c "\"deleteId\":\"$protocol-$count-$layout-$rounds\"" "$work/events.txt" || true)
      if [ "$protocol" = sftp ]; then
        results+=("$(printf 'SFTP folder delete, %5d x 4 KiB, %-6s openssh sftp %7.2f s   quarn %7.2f s   time ratio quarn/openssh %s   quarn SFTP channels %s, events %s' \
          "$count" "$layout" "$ref" "$mine" "$(bench_ratio "$mine" "$ref")" "$used" "$events")")
      else
        results+=("$(printf 'FTP folder delete,  %5d x 4 KiB, %-6s lftp rm -r %7.2f s (%5d cmds)   quarn %7.2f s (%5d cmds)   time ratio quarn/lftp %s, events %s' \
          "$count" "$layout" "$ref" "$ref_cmds" "$mine" "$mine_cmds" "$(bench_ratio "$mine" "$ref")" "$events")")
      fi
    done
  done
done

echo "folder deletes over loopback, best of $rounds; load: $(uptime | sed 's/.*load average: //')"
printf '%s\n' "${results[@]}"
