#!/usr/bin/env bash
# Compares Quarn's FTP upload and download of one large file (through
# `quarn --serve`, as the interface drives it) with curl's, against vsftpd on
# loopback, and prints the time ratios and Quarn's peak memory; then the same
# for listing a folder of 10,000 entries (LIST, as vsftpd has no MLSD).
#
#   bench/ftp_transfer.sh [--size-mib N] [--rounds N] [--tls] [--build DIR]
#
# Each transfer and the listing run --rounds times (default 3), the tools
# taking turns; the best time of each is reported, which keeps a busy
# machine's noise out. Both listing times include starting one curl process
# (Quarn's is the request to its host).
#
# Needs root (vsftpd runs as a test peer) and the Debian packages of
# scripts/apt/ftp.txt. Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
size_mib=1024
rounds=3
tls=0
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --size-mib) size_mib="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --tls) tls=1; shift ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work ftp

# --- server ---------------------------------------------------------------
chmod 755 "$work"
mkdir -p "$work/root/pub" "$work/empty" "$work/local"
chmod 755 "$work/root" "$work/empty"
chmod 777 "$work/root/pub"
port="$(bench_free_port)"
read -r pasv_low pasv_high < <(bench_pasv_range 200)
cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$port
anonymous_enable=YES
local_enable=NO
write_enable=YES
anon_root=$work/root
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_umask=022
no_anon_password=YES
secure_chroot_dir=$work/empty
pasv_enable=YES
pasv_min_port=$pasv_low
pasv_max_port=$pasv_high
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
CONF
curl_tls=()
if [ "$tls" = 1 ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/key.pem" \
    -out "$work/cert.pem" -days 2 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" 2>/dev/null
  cat >> "$work/vsftpd.conf" <<CONF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
rsa_cert_file=$work/cert.pem
rsa_private_key_file=$work/key.pem
ssl_ciphers=HIGH
CONF
  curl_tls=(--ssl-reqd --cacert "$work/cert.pem")
fi
/usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
bench_pids+=($!)
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

# --- data -----------------------------------------------------------------
echo "preparing a ${size_mib} MiB file"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/local/source.bin"
url="ftp://127.0.0.1:$port/pub"

# --- Quarn's host ----------------------------------------------------------
[ "$tls" = 1 ] && export SSL_CERT_FILE="$work/cert.pem"
bench_start_serve "$quarn"
invoke() { bench_request "{\"cmd\":\"$1\",\"args\":$2}"; }
use_tls=false; [ "$tls" = 1 ] && use_tls=true
out=$(invoke ftp_connect "{\"hostingId\":\"bench\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"anonymous\",\"password\":\"x\",\"useTls\":$use_tls}")
[ "$out" = '{"ok":true,"value":null}' ] || { echo "connect failed: $out" >&2; exit 1; }

curl_up=""; curl_down=""; quarn_up=""; quarn_down=""
for round in $(seq "$rounds"); do
  echo "round $round of $rounds"
  t0=$(bench_now); curl -sS "${curl_tls[@]}" --user anonymous: -T "$work/local/source.bin" "$url/curl.bin"; t1=$(bench_now)
  curl_up=$(bench_best "$curl_up" "$(bench_elapsed "$t0" "$t1")")
  t0=$(bench_now); curl -sS "${curl_tls[@]}" --user anonymous: -o "$work/local/curl-back.bin" "$url/curl.bin"; t1=$(bench_now)
  curl_down=$(bench_best "$curl_down" "$(bench_elapsed "$t0" "$t1")")
  rm -f "$work/root/pub/curl.bin" "$work/local/curl-back.bin"

  bench_quarn_round ftp /pub/quarn.bin "$round"
done
peak_kib=$(awk '/VmHWM/ {print $2}' "/proc/$serve_pid/status")

# --- listing of 10,000 entries ----------------------------------------------
mkdir -p "$work/root/pub/many"
(cd "$work/root/pub/many" && seq -f 'entry-%05g.dat' 1 10000 | xargs touch)
# Taking turns, best of --rounds (a busy machine delays either run).
curl_list=""; quarn_list=""
for round in $(seq "$rounds"); do
  t0=$(bench_now); curl -sS "${curl_tls[@]}" --user anonymous: "$url/many/" > "$work/curl-list.txt"; t1=$(bench_now)
  curl_list=$(bench_best "$curl_list" "$(bench_elapsed "$t0" "$t1")")
  t0=$(bench_now); invoke ftp_list '{"hostingId":"bench","path":"/pub/many"}' > "$work/quarn-list.json"; t1=$(bench_now)
  quarn_list=$(bench_best "$quarn_list" "$(bench_elapsed "$t0" "$t1")")
done
listed=$(grep -o '"name"' "$work/quarn-list.json" | wc -l)
[ "$listed" = 10000 ] || { echo "listing returned $listed entries" >&2; exit 1; }
mib_s() { awk -v s="$size_mib" -v t="$1" 'BEGIN { printf "%.0f", s / t }'; }
mode=plain; [ "$tls" = 1 ] && mode="explicit TLS"
echo "FTP ($mode), ${size_mib} MiB over loopback against vsftpd, best of $rounds"
printf '  upload:   curl %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   quarn/curl time %s\n' \
  "$curl_up" "$(mib_s "$curl_up")" "$quarn_up" "$(mib_s "$quarn_up")" "$(bench_ratio "$quarn_up" "$curl_up")"
printf '  download: curl %6.2f s (%s MiB/s)   quarn %6.2f s (%s MiB/s)   quarn/curl time %s\n' \
  "$curl_down" "$(mib_s "$curl_down")" "$quarn_down" "$(mib_s "$quarn_down")" "$(bench_ratio "$quarn_down" "$curl_down")"
echo "  quarn peak memory (VmHWM): $((peak_kib / 1024)) MiB"
printf '  list 10,000 entries: curl %5.3f s   quarn %5.3f s (parsed, as JSON over HTTP)   quarn/curl time %s\n' \
  "$curl_list" "$quarn_list" "$(bench_ratio "$quarn_list" "$curl_list")"
