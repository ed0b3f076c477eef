#!/usr/bin/env bash
# The last step of a verified move from a server: removing the source folder
# once its copy was verified. Times `{ftp,sftp}_remove_moved` on a folder of
# small files (each read back and checked, then removed) and, for comparison,
# the same work one command per step (a listing of the folder, a download and
# a delete per file, as the interface did before), on a sample of the files.
#
#   bench/move_removal.sh [--files N] [--protocols "ftp sftp"] [--build DIR]
#
# FTP runs against the tests' pyftpdlib server (forking); SFTP against
# OpenSSH's sshd on loopback and needs root. Prints files per second.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
files=300
protocols="ftp sftp"
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --protocols) protocols="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work move-removal
mkdir -p "$work/remote" "$work/scratch"
chmod 755 "$work"
bench_start_serve "$quarn"

start_ftp() {
  local port
  port="$(bench_free_port)"
  /usr/bin/python3 "$root/tests/integration/ftp/pyftpd_server.py" --port "$port" --root "$work/remote" --processes \
    >"$work/ftpd.out" 2>"$work/ftpd.log" &
  bench_pids+=($!)
  for _ in $(seq 200); do grep -q READY "$work/ftpd.out" 2>/dev/null && break; sleep 0.05; done
  bench_invoke "{\"cmd\":\"ftp_connect\",\"args\":{\"hostingId\":\"ftp\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"user\",\"password\":\"secret\",\"useTls\":false}}"
  base="/"
}

start_sftp() {
  [ "$(id -u)" = 0 ] || { echo "sftp: needs root (sshd)" >&2; return 1; }
  local port fingerprint
  mkdir -p /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
  ssh-keygen -q -t ed25519 -N 'bench' -f "$work/id_quarn"
  cp "$work/id_quarn.pub" "$work/authorized_keys"
  fingerprint="$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')"
  port="$(bench_free_port)"
  bench_sshd_config "$port"
  /usr/sbin/sshd -D -f "$work/sshd_config" -E "$work/sshd.log" &
  bench_pids+=($!)
  for _ in $(seq 200); do bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" 2>/dev/null && break; sleep 0.05; done
  bench_invoke "{\"cmd\":\"sftp_connect\",\"args\":{\"hostingId\":\"sftp\",\"host\":\"127.0.0.1\",\"port\":$port,\"username\":\"root\",\"password\":\"bench\",\"sshKeyPath\":\"$work/id_quarn\",\"approvedFingerprint\":\"$fingerprint\"}}"
  base="$work/remote"
}

# run PROTOCOL: both ways of removing, on fresh copies of the same folder.
run() {
  local proto="$1"
  /usr/bin/python3 - "$proto" "$base" "$work" "$files" "$bench_base" "$bench_token" <<'PY'
import hashlib, json, os, shutil, sys, time, urllib.request
proto, base, work, count, url, token = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], sys.argv[6]
def call(cmd, **args):
    req = urllib.request.Request(url + "/ipc/invoke", json.dumps({"cmd": cmd, "args": args}).encode(),
                                 {"x-quarn-ipc-token": token, "Content-Type": "application/json"})
    answer = json.load(urllib.request.urlopen(req, timeout=600))
    if not answer.get("ok"):
        sys.exit(f"{cmd} failed: {answer}")
    return answer.get("value")
def remote(name):
    return (base.rstrip("/") + "/" + name) if base != "/" else "/" + name
def make(name, n):
    top = os.path.join(work, "remote", name)
    shutil.rmtree(top, ignore_errors=True)
    os.makedirs(top)
    digests = {}
    for i in range(n):
        data = os.urandom(1024)
        with open(os.path.join(top, f"f{i:05d}.bin"), "wb") as f:
            f.write(data)
        digests[f"f{i:05d}.bin"] = hashlib.sha256(data).hexdigest()
    return digests
def listing(path):
    return call(f"{proto}_list", hostingId=proto, path=path, **({"strict": True} if proto == "ftp" else {}))
def entries(name, digests):
    root = remote(name)
    top = [r for r in listing(base) if r["name"] == name][0]
    out = [{"path": root, "isDirectory": True, "size": top["size"], "modified": top["modified"]}]
    for r in listing(root):
        e = {"path": root + "/" + r["name"], "isDirectory": False, "size": r["size"], "modified": r["modified"],
             "digest": digests[r["name"]]}
        if "revision" in r:
            e["revision"] = r["revision"]
        out.append(e)
    return out
scratch = os.path.join(work, "scratch")
# One command per step, on a sample: a listing, a download into a fresh
# folder, the digest, a delete.
sample = min(count, 50)
digests = make("steps", sample)
start = time.monotonic()
for i, (name, digest) in enumerate(sorted(digests.items())):
    path = remote("steps") + "/" + name
    listing(remote("steps"))
    folder = os.path.join(scratch, f"s{i}")
    os.makedirs(folder)
    call(f"{proto}_download", hostingId=proto, remotePath=path, localPath=os.path.join(folder, "current"),
         transferId=f"s{i}", options=None)
    with open(os.path.join(folder, "current"), "rb") as f:
        assert hashlib.sha256(f.read()).hexdigest() == digest
    shutil.rmtree(folder)
    call(f"{proto}_delete", hostingId=proto, path=path, isDir=False)
steps = sample / (time.monotonic() - start)
digests = make("batch", count)
tree = entries("batch", digests)
start = time.monotonic()
answer = call(f"{proto}_remove_moved", hostingId=proto, transferId="batch", workFolder=scratch, entries=tree)
took = time.monotonic() - start
assert answer == {"removed": count + 1}, answer
assert not os.path.exists(os.path.join(work, "remote", "batch"))
print(f"{proto}: removal of {count} files: {took:.2f} s, {count / took:.0f} files/s "
      f"(one command per step: {steps:.0f} files/s on {sample} files)")
PY
}

for proto in $protocols; do
  case "$proto" in
    ftp) start_ftp && run ftp ;;
    sftp) if start_sftp; then run sftp; fi ;;
    *) echo "unknown protocol $proto" >&2; exit 2 ;;
  esac
done
