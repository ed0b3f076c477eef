#!/usr/bin/env bash
# A coding agent's upload plan beside the window's transfer of the same
# files: a local folder of small files (flat, and spread over 20 folders) is
# uploaded once by the window's folder upload (`{ftp,sftp}_upload_dir`) and
# once by a plan made through the agent's bridge and confirmed as the person
# does (`codex_execute_pending_plan`), each into a folder of its own. Prints
# the times, the plan's planning time apart, and the ratio plan run/window.
#
#   bench/codex_plans.sh [--files N] [--protocols "ftp sftp"] [--shapes "flat folders"] [--build DIR]
#
# FTP runs against vsftpd, SFTP against OpenSSH's sshd, both on loopback;
# both need root (scripts/apt/ftp.txt and sftp.txt). Nothing is sent beyond
# 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
files=2000
protocols="ftp sftp"
shapes="flat folders"
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --protocols) protocols="$2"; shift 2 ;;
    --shapes) shapes="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || { echo "needs root (vsftpd and sshd)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work codex-plans
chmod 755 "$work"
mkdir -p "$work/local" "$work/root/pub" "$work/empty" "$work/sftp"
chmod 755 "$work/root" "$work/empty"
chmod 777 "$work/root/pub"
bench_start_serve "$quarn"

start_ftp() {
  local pasv_low pasv_high
  ftp_port="$(bench_free_port)"
  read -r pasv_low pasv_high < <(bench_pasv_range 200)
  cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=127.0.0.1
listen_port=$ftp_port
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
  /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
  bench_pids+=($!)
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$ftp_port") 2>/dev/null && break; sleep 0.05; done
}

start_sftp() {
  mkdir -p /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$work/id_quarn"
  cp "$work/id_quarn.pub" "$work/authorized_keys"
  sftp_fingerprint="$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')"
  sftp_port="$(bench_free_port)"
  bench_sshd_config "$sftp_port"
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  bench_pids+=($!)
  for _ in $(seq 200); do bash -c "exec 3<>/dev/tcp/127.0.0.1/$sftp_port" 2>/dev/null && break; sleep 0.05; done
}

for proto in $protocols; do
  case "$proto" in
    ftp) start_ftp ;;
    sftp) start_sftp ;;
    *) echo "unknown protocol $proto" >&2; exit 2 ;;
  esac
done

/usr/bin/python3 - "$work" "$files" "$protocols" "$shapes" "$bench_base" "$bench_token" \
  "${ftp_port:-0}" "${sftp_port:-0}" "${sftp_fingerprint:-}" "$here" <<'PY'
import json, os, sys, time
work, count, protocols, shapes, url, token = sys.argv[1], int(sys.argv[2]), sys.argv[3].split(), sys.argv[4].split(), sys.argv[5], sys.argv[6]
ftp_port, sftp_port, fingerprint = int(sys.argv[7]), int(sys.argv[8]), sys.argv[9]
sys.path.insert(0, sys.argv[10])
from bridge_client import Host

host = Host(url, token)
call = host.call
tool = host.start_bridge().tool

def profile(pid, protocol, port, user):
    call("hosting_save", config={"id": pid, "name": pid, "host": "127.0.0.1", "port": port, "username": user,
                                 "password": "", "protocol": protocol, "useTls": False, "sshKeyPath": None,
                                 "storageZoneName": None, "pullZoneUrl": None})

servers = {}
if "ftp" in protocols:
    profile("ftp", "ftp", ftp_port, "anonymous")
    call("ftp_connect", hostingId="ftp", host="127.0.0.1", port=ftp_port, username="anonymous", password="x", useTls=False)
    servers["ftp"] = ("/pub", os.path.join(work, "root", "pub"))
if "sftp" in protocols:
    profile("sftp", "sftp", sftp_port, "root")
    call("sftp_connect", hostingId="sftp", host="127.0.0.1", port=sftp_port, username="root", password="",
         sshKeyPath=os.path.join(work, "id_quarn"), approvedFingerprint=fingerprint)
    servers["sftp"] = (os.path.join(work, "sftp"), os.path.join(work, "sftp"))

local_root = os.path.join(work, "local")
def make(shape):
    top = os.path.join(local_root, shape)
    for i in range(count):
        folder = top if shape == "flat" else os.path.join(top, f"d{i % 20:02d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"f{i:05d}.txt"), "wb") as f:
            f.write(os.urandom(2048))
    return top
sources = {shape: make(shape) for shape in shapes}

def files_below(path):
    return sum(len(names) for _, _, names in os.walk(path))

print(f"{count} files of 2 KiB, plan beside window")
for proto in protocols:
    base, disk = servers[proto]
    call("codex_update_active_context", context={"activeLocalPath": local_root, "activeRemotePath": base,
                                                 "activeHostingId": proto, "localRoots": [local_root]})
    for shape in shapes:
        src = sources[shape]
        start = time.monotonic()
        call(f"{proto}_upload_dir", hostingId=proto, localDir=src, remoteDir=f"{base}/window-{shape}",
             transferId=f"w-{proto}-{shape}")
        window = time.monotonic() - start
        assert files_below(os.path.join(disk, f"window-{shape}")) == count

        start = time.monotonic()
        plan = tool("quarn_create_upload_plan", localPath=src, remotePath=f"{base}/plan-{shape}", hostingId=proto)
        planning = time.monotonic() - start
        assert len(plan["actions"]) == count, plan.get("risks")
        tool("quarn_execute_plan", planId=plan["id"])
        start = time.monotonic()
        ran = call("codex_execute_pending_plan", planId=plan["id"], dismiss=False)
        run = time.monotonic() - start
        assert ran["status"] == "done", ran["errors"][:3]
        assert files_below(os.path.join(disk, f"plan-{shape}")) == count
        print(f"{proto.upper()} {shape:7s}: window {window:7.2f} s   plan run {run:7.2f} s (planning {planning:5.2f} s)"
              f"   ratio plan/window {run / window:6.2f}")
PY
