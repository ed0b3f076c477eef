#!/usr/bin/env bash
# Compares Quarn's SFTP folder transfers of many small files (through
# `quarn --serve`, as the interface drives them, with the interface's default
# options: conflict policy "overwrite-older") with OpenSSH's `sftp -r` in
# batch mode and with `rclone copy` (its default options, the remote given
# on its command line, a throw-away configuration in the work folder),
# against the same OpenSSH sshd on loopback, both ways, and prints the time
# ratios with the SFTP channels each Quarn command opened.
#
#   bench/small_files_sftp.sh [--files "1000 5000"] [--layouts "flat nested"] [--rounds N] [--build DIR]
#
# Each tree holds that many files of 4 KiB: "flat" in one folder, "nested"
# spread over the leaves of a tree three folders deep (5 x 5 x 5 leaves).
# Every transfer goes into a fresh destination; the copies are compared with
# the source. Each runs --rounds times (default 2), the tools taking turns;
# the best time of each is reported. OpenSSH's and rclone's times include
# starting the tool and its handshake (a few tens of milliseconds); Quarn's
# session is open.
#
# Needs root (sshd) and the Debian packages of scripts/apt/sftp.txt (rclone
# among them; without it its rows are left out). Nothing is sent beyond
# 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
files_list="1000 5000"
layouts="flat nested"
rounds=2
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files_list="$2"; shift 2 ;;
    --layouts) layouts="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work sftp-small

options='{"mode":"auto","overwrite":"overwrite-older","resume":true,"preserveTimestamps":true,"preservePermissions":false,"followSymlinks":true,"createDirs":true,"verifyAfterTransfer":false}'

# --- keys, server ------------------------------------------------------------
chmod 755 "$work"
mkdir -p "$work/remote" "$work/local"
# rclone runs a remote command per file (its hash check) through the login's
# shell; SHLVL keeps bash from reading the login's ~/.bashrc there (as it
# does for a shell that sshd starts), so that those commands time rclone,
# not this machine's shell set-up.
bench_start_sshd "SetEnv SHLVL=1"
port="$sshd_port"

bench_start_serve "$quarn"
out=$(bench_request "{\"cmd\":\"sftp_connect\",\"args\":{\"hostingId\":\"bench\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"root\",\"password\":\"bench\",\"sshKeyPath\":\"$work/id_quarn\",\"approvedFingerprint\":\"$sshd_fingerprint\"}}")
[ "$out" = '{"ok":true,"value":null}' ] || { echo "connect failed: $out" >&2; exit 1; }

sftp_cmd=(sftp -q -b - -P "$port" -i "$work/id_openssh" -o IdentitiesOnly=yes -o BatchMode=yes
  -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes root@127.0.0.1)
# rclone with its defaults; the remote on its command line, an empty
# configuration of its own.
has_rclone=0; command -v rclone >/dev/null && has_rclone=1
[ "$has_rclone" = 1 ] || echo "rclone is missing (scripts/apt/sftp.txt): its rows are left out" >&2
: >"$work/rclone.conf"
rclone_remote=":sftp,host=127.0.0.1,port=$port,user=root,key_file=$work/id_openssh,known_hosts_file=$work/known_hosts:"
rclone_copy() { RCLONE_CONFIG="$work/rclone.conf" rclone copy -q "$1" "$2"; }

# The SFTP channels sshd opened so far.
channels() { grep -c "subsystem 'sftp'" "$work/sshd.log" || true; }

same_tree() { diff -r -q "$1" "$2" >/dev/null || { echo "copy differs: $1 $2" >&2; exit 1; }; }
# The same files in both trees (rclone makes no folder that holds no file).
same_files() {
  diff <(cd "$1" && find . -type f -exec sha256sum {} + | sort -k2) \
    <(cd "$2" && find . -type f -exec sha256sum {} + | sort -k2) >/dev/null || { echo "copy differs: $1 $2" >&2; exit 1; }
}

results=()
for count in $files_list; do
  for layout in $layouts; do
    src="$work/local/src-$layout-$count"
    echo "preparing $count files ($layout)"
    bench_make_tree "$src" "$count" "$layout"
    sync
    ssh_up="" ssh_down="" quarn_up="" quarn_down="" up_channels="" down_channels="" rclone_up="" rclone_down=""
    for round in $(seq "$rounds"); do
      echo "  $count files, $layout: round $round of $rounds"
      rm -rf "$work/remote/ssh" "$work/local/ssh-back"
      t0=$(bench_now); echo "put -r $src $work/remote/ssh" | "${sftp_cmd[@]}" >/dev/null; t1=$(bench_now)
      ssh_up=$(bench_best "$ssh_up" "$(bench_elapsed "$t0" "$t1")")
      t0=$(bench_now); echo "get -r $work/remote/ssh $work/local/ssh-back" | "${sftp_cmd[@]}" >/dev/null; t1=$(bench_now)
      ssh_down=$(bench_best "$ssh_down" "$(bench_elapsed "$t0" "$t1")")
      same_tree "$src" "$work/remote/ssh"
      same_tree "$src" "$work/local/ssh-back"
      rm -rf "$work/remote/ssh" "$work/local/ssh-back"

      if [ "$has_rclone" = 1 ]; then
        rm -rf "$work/remote/rclone" "$work/local/rclone-back"
        t0=$(bench_now); rclone_copy "$src" "$rclone_remote$work/remote/rclone"; t1=$(bench_now)
        rclone_up=$(bench_best "$rclone_up" "$(bench_elapsed "$t0" "$t1")")
        t0=$(bench_now); rclone_copy "$rclone_remote$work/remote/rclone" "$work/local/rclone-back"; t1=$(bench_now)
        rclone_down=$(bench_best "$rclone_down" "$(bench_elapsed "$t0" "$t1")")
        same_files "$src" "$work/remote/rclone"
        same_files "$src" "$work/local/rclone-back"
        rm -rf "$work/remote/rclone" "$work/local/rclone-back"
      fi

      rm -rf "$work/remote/quarn" "$work/local/quarn-back"
      c0=$(channels)
      t0=$(bench_now)
      out=$(bench_request "{\"cmd\":\"sftp_upload_dir\",\"args\":{\"hostingId\":\"bench\",\"localDir\":\"$src\",\"remoteDir\":\"$work/remote/quarn\",\"transferId\":\"up-$count-$layout-$round\",\"options\":$options}}")
      t1=$(bench_now)
      [ "$out" = '{"ok":true,"value":true}' ] || { echo "upload failed: $out" >&2; exit 1; }
      quarn_up=$(bench_best "$quarn_up" "$(bench_elapsed "$t0" "$t1")")
      c1=$(channels)
      up_channels=$((c1 - c0))
      t0=$(bench_now)
      out=$(bench_request "{\"cmd\":\"sftp_download_dir\",\"args\":{\"hostingId\":\"bench\",\"remoteDir\":\"$work/remote/quarn\",\"localDir\":\"$work/local/quarn-back\",\"transferId\":\"down-$count-$layout-$round\",\"options\":$options}}")
      t1=$(bench_now)
      [ "$out" = '{"ok":true,"value":true}' ] || { echo "download failed: $out" >&2; exit 1; }
      quarn_down=$(bench_best "$quarn_down" "$(bench_elapsed "$t0" "$t1")")
      down_channels=$(($(channels) - c1))
      same_tree "$src" "$work/remote/quarn"
      same_tree "$src" "$work/local/quarn-back"
      rm -rf "$work/remote/quarn" "$work/local/quarn-back"
    done
    rm -rf "$src"
    results+=("SFTP small files, $count x 4 KiB, $layout, best of $rounds"
      "$(printf '  upload:   openssh sftp -r %7.2f s   quarn %7.2f s   throughput quarn/openssh %s   quarn SFTP channels %s' \
        "$ssh_up" "$quarn_up" "$(bench_ratio "$ssh_up" "$quarn_up")" "$up_channels")"
      "$(printf '  download: openssh sftp -r %7.2f s   quarn %7.2f s   throughput quarn/openssh %s   quarn SFTP channels %s' \
        "$ssh_down" "$quarn_down" "$(bench_ratio "$ssh_down" "$quarn_down")" "$down_channels")")
    if [ "$has_rclone" = 1 ]; then
      results+=("$(printf '  upload:   rclone copy     %7.2f s   quarn %7.2f s   throughput quarn/rclone %s' \
          "$rclone_up" "$quarn_up" "$(bench_ratio "$rclone_up" "$quarn_up")")"
        "$(printf '  download: rclone copy     %7.2f s   quarn %7.2f s   throughput quarn/rclone %s' \
          "$rclone_down" "$quarn_down" "$(bench_ratio "$rclone_down" "$quarn_down")")")
    fi
  done
done

echo "load: $(uptime)"
printf '%s\n' "${results[@]}"
