#!/usr/bin/env bash
# Compares Quarn's SFTP upload and download of one large file (through
# `quarn --serve`, as the interface drives it) with OpenSSH's `sftp` client,
# against the same OpenSSH sshd on loopback, and prints the time ratios and
# Quarn's peak memory; then once more with 20 ms of added round-trip time.
#
#   bench/sftp_transfer.sh [--size-mib N] [--rounds N] [--delay-ms N] [--build DIR] [--syscalls]
#
# --syscalls: after the loopback rounds, one more download by each tool runs
# under `strace -c -f` (not timed) and the system calls each made are listed
# (poll, recvfrom, read, ..., with counts per GiB).
#
# The latency run happens inside a network namespace that the script makes
# (only its loopback interface, 127.0.0.1): with the netem qdisc the delay is
# put on that interface; on kernels without netem a small delay line
# (bench/delay_proxy.cpp, built here) sits between the clients and sshd.
# Each transfer runs --rounds times (default 2), the tools taking turns; the
# best time of each is reported.
#
# Needs root (sshd, the namespace) and the Debian packages of
# scripts/apt/sftp.txt. Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
size_mib=1024
rounds=2
delay_ms=20
build="$root/build"
syscalls=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) size_mib="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --delay-ms) delay_ms="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --syscalls) syscalls=1; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work sftp
ns="quarn-bench-$$"
bench_on_exit() { ip netns del "$ns" 2>/dev/null || true; }

mib_s() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", s / t }'; }

# --- keys, data, server configuration ---------------------------------------
chmod 755 "$work"
mkdir -p "$work/remote" "$work/local" /run/sshd
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/id_openssh"          # OpenSSH's client: no agent needed
ssh-keygen -q -t ed25519 -N 'bench' -f "$work/id_quarn"       # Quarn: the passphrase is its password
cat "$work/id_openssh.pub" "$work/id_quarn.pub" > "$work/authorized_keys"
fingerprint="$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')"
echo "preparing a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/local/source.bin"

wait_port() {  # $1 run prefix, $2 port
  for _ in $(seq 200); do
    $1 bash -c "exec 3<>/dev/tcp/127.0.0.1/$2" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $2" >&2; exit 1
}

# One measurement: $1 label, $2 run prefix ("" or "ip netns exec NS"), $3 the
# port the clients use, $4 sshd's own port.
run_suite() {
  local label="$1" run="$2" port="$3" sshd_port="$4"
  bench_sshd_config "$sshd_port"
  $run /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  local sshd_pid=$!
  bench_pids+=("$sshd_pid")
  wait_port "$run" "$sshd_port"
  wait_port "$run" "$port"
  echo "[127.0.0.1]:$port ssh-ed25519 $(awk '{print $2}' "$work/host_key.pub")" > "$work/known_hosts"

  bench_start_serve "$quarn" $run
  invoke() { bench_request "{\"cmd\":\"$1\",\"args\":$2}"; }
  local out
  out=$(invoke sftp_connect "{\"hostingId\":\"bench\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"root\",\"password\":\"bench\",\"sshKeyPath\":\"$work/id_quarn\",\"approvedFingerprint\":\"$fingerprint\"}")
  [ "$out" = '{"ok":true,"value":null}' ] || { echo "connect failed: $out" >&2; exit 1; }

  local ssh_up="" ssh_down="" quarn_up="" quarn_down="" t0 t1
  local sftp_cmd=($run sftp -q -b - -P "$port" -i "$work/id_openssh" -o IdentitiesOnly=yes -o BatchMode=yes
    -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes root@127.0.0.1)
  for round in $(seq "$rounds"); do
    echo "  $label: round $round of $rounds"
    t0=$(bench_now); echo "put $work/local/source.bin $work/remote/openssh.bin" | "${sftp_cmd[@]}" >/dev/null; t1=$(bench_now)
    ssh_up=$(bench_best "$ssh_up" "$(bench_elapsed "$t0" "$t1")")
    t0=$(bench_now); echo "get $work/remote/openssh.bin $work/local/openssh-back.bin" | "${sftp_cmd[@]}" >/dev/null; t1=$(bench_now)
    ssh_down=$(bench_best "$ssh_down" "$(bench_elapsed "$t0" "$t1")")
    rm -f "$work/remote/openssh.bin" "$work/local/openssh-back.bin"

    bench_quarn_round sftp "$work/remote/quarn.bin" "$round"
    rm -f "$work/remote/quarn.bin" "$work/local/quarn-back.bin"
  done
  if [ -n "$syscalls" ] && [ -z "$run" ]; then count_syscalls; fi
  local peak_kib
  peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$serve_pid/status")
  bench_stop_serve
  kill "$sshd_pid" 2>/dev/null || true
  wait "$sshd_pid" 2>/dev/null || true

  results+=("SFTP, ${size_mib} MiB, $label, best of $rounds"
    "$(printf '  upload:   openssh %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   throughput quarn/openssh %s' \
      "$ssh_up" "$(mib_s "$ssh_up")" "$quarn_up" "$(mib_s "$quarn_up")" "$(bench_ratio "$ssh_up" "$quarn_up")")"
    "$(printf '  download: openssh %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   throughput quarn/openssh %s' \
      "$ssh_down" "$(mib_s "$ssh_down")" "$quarn_down" "$(mib_s "$quarn_down")" "$(bench_ratio "$ssh_down" "$quarn_down")")"
    "  quarn peak memory (VmHWM): $((peak_kib / 1024)) MiB")
}

# The system calls of one download by each tool (strace's summary, the
# busiest first), with the count per GiB moved.
count_syscalls() {
  echo "put $work/local/source.bin $work/remote/openssh.bin" | "${sftp_cmd[@]}" >/dev/null
  bench_invoke "{\"cmd\":\"sftp_upload\",\"args\":{\"hostingId\":\"bench\",\"localPath\":\"$work/local/source.bin\",\"remotePath\":\"$work/remote/quarn.bin\",\"transferId\":\"up-traced\"}}"
  echo "get $work/remote/openssh.bin $work/local/openssh-back.bin" |
    strace -f -c -o "$work/strace-openssh" "${sftp_cmd[@]}" >/dev/null
  strace -f -c -o "$work/strace-quarn" -p "$serve_pid" 2>/dev/null &
  local tracer=$!
  sleep 1
  bench_invoke "{\"cmd\":\"sftp_download\",\"args\":{\"hostingId\":\"bench\",\"remotePath\":\"$work/remote/quarn.bin\",\"localPath\":\"$work/local/quarn-back.bin\",\"transferId\":\"down-traced\"}}"
  kill -INT "$tracer"
  wait "$tracer" 2>/dev/null || true
  rm -f "$work/remote/openssh.bin" "$work/local/openssh-back.bin" "$work/remote/quarn.bin" "$work/local/quarn-back.bin"
  local tool
  for tool in openssh quarn; do
    results+=("System calls of one ${size_mib} MiB download, $tool (calls, calls per GiB):")
    results+=("$(awk -v s="$size_mib" '$NF ~ /^[a-z_0-9]+$/ && $4 ~ /^[0-9]+$/ && $NF != "total" {
        printf "  %-14s %9d %9d\n", $NF, $4, $4 * 1024 / s }' "$work/strace-$tool" | sort -k2 -n -r | head -8)")
  done
}

results=()
port="$(bench_free_port)"
run_suite "loopback" "" "$port" "$port"

# --- the same with added latency, in a namespace of our own ------------------
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up
if ip netns exec "$ns" tc qdisc add dev lo root netem delay "$((delay_ms / 2))ms" 2>/dev/null; then
  how="netem on lo"
  run_suite "+${delay_ms} ms round trip ($how)" "ip netns exec $ns" 2222 2222
else
  how="delay line"
  g++ -O2 -std=c++17 -pthread -o "$work/delay_proxy" "$here/delay_proxy.cpp"
  ip netns exec "$ns" "$work/delay_proxy" 2200 2222 "$((delay_ms / 2))" &
  bench_pids+=($!)
  run_suite "+${delay_ms} ms round trip ($how)" "ip netns exec $ns" 2200 2222
fi

printf '%s\n' "${results[@]}"
