# Shared by the benchmark scripts (sourced, not run): a temporary work folder
# and a `quarn --serve` with its own HOME in it, stopped and removed on exit.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.sh"
#   bench_work [name]               # sets work (optional: bench_start_serve makes it too)
#   bench_start_serve "$bin" [prefix...]  # sets serve_pid, bench_port, bench_token, bench_base
#   bench_invoke '{"cmd":...}'      # the reply lands in $work/reply
#   out=$(bench_request '{"cmd":...}')  # the reply as it is, unchecked
#
# Also: bench_free_port; bench_start_sshd; bench_make_tree; bench_now,
# bench_elapsed, bench_best, bench_ratio for timings; bench_quarn_round, one
# timed upload and download of the transfer benchmarks.
#
# The prefix (e.g. `ip netns exec NS`) runs the host and the requests to it
# somewhere else. Further processes to stop on exit go in bench_pids; a
# function bench_on_exit, when defined, runs on exit too. BENCH_DIR puts the
# work folder there; it is kept then, and when KEEP is set.

bench_work() {
  [ -n "${work:-}" ] && return 0
  serve_pid=""
  bench_pids=()
  bench_run=()
  if [ -n "${BENCH_DIR:-}" ]; then
    work="$BENCH_DIR"
    mkdir -p "$work"
  else
    work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-${1:+$1-}XXXXXX")"
  fi
  trap bench_cleanup EXIT
}

bench_start_serve() {
  local bin="$1" line
  shift
  bench_work
  bench_run=("$@")
  rm -rf "$work/home"
  mkdir -p "$work/home"
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" "${bench_run[@]}" "$bin" --serve \
    >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  for _ in $(seq 200); do grep -q QUARN_SERVE "$work/serve.out" 2>/dev/null && break; sleep 0.05; done
  line="$(grep QUARN_SERVE "$work/serve.out")" || {
    echo "quarn --serve did not start" >&2
    cat "$work/serve.err" >&2
    exit 1
  }
  bench_port="$(echo "$line" | sed -E 's#.*127\.0\.0\.1:([0-9]+)/.*#\1#')"
  bench_token="$(echo "$line" | sed -E 's#.*token=##')"
  bench_base="http://127.0.0.1:$bench_port"
}

bench_stop_serve() {
  if [ -n "${serve_pid:-}" ]; then kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true; fi
  serve_pid=""
}

bench_cleanup() {
  bench_stop_serve
  local p
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  if declare -F bench_on_exit >/dev/null; then bench_on_exit || true; fi
  if [ -z "${BENCH_DIR:-}" ] && [ -z "${KEEP:-}" ]; then rm -rf "$work"; fi
}

# Sends a command (JSON body) and prints the reply as it comes.
bench_request() {
  "${bench_run[@]}" curl -sS -X POST -H "x-quarn-ipc-token: $bench_token" -H 'Content-Type: application/json' \
    --data-binary "$1" "$bench_base/ipc/invoke"
}

# Invokes a command (JSON body); fails the script unless the reply is ok.
bench_invoke() {
  bench_request "$1" >"$work/reply"
  [ "$(head -c 10 "$work/reply")" = '{"ok":true' ] || { echo "quarn failed: $(head -c 300 "$work/reply")" >&2; exit 1; }
}

# A loopback port that nothing listens on right now (for the scripts' peers).
bench_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# bench_pasv_range [COUNT]: "LOW HIGH", COUNT (200) passive ports for an FTP
# server outside the kernel's ephemeral range
# (/proc/sys/net/ipv4/ip_local_port_range), none of them listening now.
# Outgoing connections take their ports from that range and hold them in
# TIME_WAIT for a minute after they close: a passive port among them can
# be taken when the server binds it, and vsftpd ends the session ("500
# OOPS: priv_sock_get_int") once ten tries fail. Where the range leaves no
# room, a range inside it is given, with a warning.
bench_pasv_range() {
  local count="${1:-200}" low high start listening tries
  read -r low high </proc/sys/net/ipv4/ip_local_port_range
  listening="$(ss -Htln 2>/dev/null | awk '{n = split($4, a, ":"); print a[n]}')"
  for tries in $(seq 50); do
    if [ "$low" -gt $(( 10000 + count )) ]; then
      start=$(( 10000 + (RANDOM * 32768 + RANDOM) % (low - 10000 - count) ))
    elif [ $(( high + count )) -lt 65535 ]; then
      start=$(( high + 1 + (RANDOM * 32768 + RANDOM) % (65535 - high - count) ))
    else
      echo "  no room for $count passive ports outside the ephemeral range $low-$high: they share it" >&2
      start=$(( 20000 + RANDOM % 30000 ))
      echo "$start $(( start + count - 1 ))"
      return 0
    fi
    if ! awk -v a="$start" -v b=$(( start + count - 1 )) '$1 >= a && $1 <= b { found = 1 } END { exit !found }' \
      <<<"$listening"; then
      echo "$start $(( start + count - 1 ))"
      return 0
    fi
  done
  echo "$start $(( start + count - 1 ))"
}

# bench_sshd_config PORT [LINE...]: writes $work/sshd_config for an sshd on
# 127.0.0.1:PORT that takes the keys in $work/authorized_keys (root
# included) with $work/host_key as its key, serving internal-sftp; each LINE
# is added as it is.
bench_sshd_config() {
  local port="$1"
  shift
  {
    cat <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
PidFile none
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
AuthorizedKeysFile $work/authorized_keys
StrictModes no
CONF
    local line
    for line in "$@"; do echo "$line"; done
    echo "Subsystem sftp internal-sftp"
  } > "$work/sshd_config"
}

# bench_start_sshd [LINE...]: OpenSSH's sshd for root on a free loopback port
# (sets sshd_port and sshd_fingerprint, the SHA-256 fingerprint of its host
# key, and writes $work/known_hosts), logging to $work/sshd.log at level
# VERBOSE (a line "subsystem 'sftp'" for each SFTP channel it opens). It
# takes the keys $work/id_openssh (no passphrase, for the reference tools)
# and $work/id_quarn (passphrase "bench"). Each LINE goes into its
# configuration (bench_sshd_config).
bench_start_sshd() {
  mkdir -p /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/id_openssh"
  ssh-keygen -q -t ed25519 -N 'bench' -f "$work/id_quarn"
  cat "$work/id_openssh.pub" "$work/id_quarn.pub" >"$work/authorized_keys"
  sshd_fingerprint="$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')"
  sshd_port="$(bench_free_port)"
  bench_sshd_config "$sshd_port" "LogLevel VERBOSE" "$@"
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  bench_pids+=($!)
  for _ in $(seq 200); do bash -c "exec 3<>/dev/tcp/127.0.0.1/$sshd_port" 2>/dev/null && break; sleep 0.05; done
  echo "[127.0.0.1]:$sshd_port ssh-ed25519 $(awk '{print $2}' "$work/host_key.pub")" >"$work/known_hosts"
}

# bench_make_tree DIR COUNT LAYOUT [FAN-OUT]: COUNT files of 4 KiB of random
# bytes, "flat" in DIR itself, "nested" spread evenly over the leaves of a
# tree three folders deep, FAN-OUT (5) folders in each (5 x 5 x 5 leaves).
bench_make_tree() {
  /usr/bin/python3 - "$1" "$2" "$3" "${4:-5}" <<'PY'
import os, sys
top, count, layout, n = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
if layout == "flat":
    folders = [top]
else:
    folders = [os.path.join(top, f"a{i}", f"b{j}", f"c{k}") for i in range(n) for j in range(n) for k in range(n)]
for f in folders:
    os.makedirs(f, exist_ok=True)
for n in range(count):
    with open(os.path.join(folders[n % len(folders)], f"file-{n:05d}.bin"), "wb") as out:
        out.write(os.urandom(4096))
PY
}

# Timing, for the transfer benchmarks.
bench_now() { date +%s.%N; }
bench_elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
bench_best() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b < a) print b; else print a }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# bench_quarn_round PROTOCOL REMOTE-PATH ROUND: uploads $work/local/source.bin
# to REMOTE-PATH of the hosting "bench" with PROTOCOL_upload, downloads it back
# to $work/local/quarn-back.bin with PROTOCOL_download, fails unless both
# answer true and the bytes came back the same, and keeps the best seconds of
# each in quarn_up and quarn_down.
bench_quarn_round() {
  local protocol="$1" remote="$2" round="$3" t0 t1 out
  t0=$(bench_now)
  out=$(bench_request "{\"cmd\":\"${protocol}_upload\",\"args\":{\"hostingId\":\"bench\",\"localPath\":\"$work/local/source.bin\",\"remotePath\":\"$remote\",\"transferId\":\"up$round\"}}")
  t1=$(bench_now)
  [ "$out" = '{"ok":true,"value":true}' ] || { echo "upload failed: $out" >&2; exit 1; }
  quarn_up=$(bench_best "$quarn_up" "$(bench_elapsed "$t0" "$t1")")
  rm -f "$work/local/quarn-back.bin"
  t0=$(bench_now)
  out=$(bench_request "{\"cmd\":\"${protocol}_download\",\"args\":{\"hostingId\":\"bench\",\"remotePath\":\"$remote\",\"localPath\":\"$work/local/quarn-back.bin\",\"transferId\":\"down$round\"}}")
  t1=$(bench_now)
  [ "$out" = '{"ok":true,"value":true}' ] || { echo "download failed: $out" >&2; exit 1; }
  quarn_down=$(bench_best "$quarn_down" "$(bench_elapsed "$t0" "$t1")")
  cmp -s "$work/local/source.bin" "$work/local/quarn-back.bin" || { echo "downloaded file differs" >&2; exit 1; }
}
