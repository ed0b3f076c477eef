#!/usr/bin/env bash
# The masking of what the agent's bridge hands out, through the bridge of a
# running `quarn --serve`:
# - long lines of the shapes that make a masker look back or ahead (chains
#   of pairs, quotes left open, calls, options, token prefixes, runs of a
#   generated credential's alphabet, SQL, placeholders, references), masked
#   as a build log (`quarn_explain_build_error`), each beside ordinary text
#   of the same size: the ratio of their times;
# - previews (`quarn_read_text_file_preview`) of every file of an ordinary
#   source tree (the src/ and ui/src/ of this checkout, or of the one
#   --source names), beside `cat` of them;
# - the secret scan (`quarn_scan_for_secrets`) of that tree, beside `grep
#   -rliE` of the scan's words over it.
# Each figure is the best of the rounds; each request's time is its whole
# round trip.
#
#   bench/codex_masking.sh [--size BYTES] [--rounds N] [--build DIR] [--source DIR]
#
# Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
size=491520
rounds=5
build="$root/build"
source_tree="$root"
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --source) source_tree="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work codex-masking
mkdir -p "$work/tree"
cp -r "$source_tree/src" "$work/tree/src"
cp -r "$source_tree/ui/src" "$work/tree/ui"
bench_start_serve "$quarn"

/usr/bin/python3 - "$work" "$size" "$rounds" "$bench_base" "$bench_token" "$here" <<'PY'
import json, os, subprocess, sys, time
work, size, rounds, url, token = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
sys.path.insert(0, sys.argv[6])
from bridge_client import Host
import masking_shapes
from masking_shapes import body_of
tree = os.path.join(work, "tree")

host = Host(url, token)
tool = host.start_bridge().tool
host.call("codex_update_active_context", context={"activeLocalPath": tree, "localRoots": [tree]})

def best(run):
    times = []
    for _ in range(rounds):
        start = time.monotonic()
        run()
        times.append(time.monotonic() - start)
    return min(times)

shapes = masking_shapes.shapes(size)
print(f"masking as a build log, best of {rounds}, about {size} bytes a shape")
base = None
for name, text in shapes.items():
    body = body_of(text)
    seconds = best(lambda: tool("quarn_explain_build_error", body=body))
    per_byte = seconds / len(text)
    if base is None:
        base = per_byte
    print(f"  {name:30s} {len(text):7d} B  {seconds * 1000:8.1f} ms  ratio to ordinary {per_byte / base:5.2f}")

files = [os.path.join(d, n) for d, _, names in os.walk(tree) for n in names]
print(f"\npreviews of {len(files)} files of an ordinary source tree, best of {rounds}")
bodies = [json.dumps({"path": f}).encode() for f in files]
def previews():
    for b in bodies:
        tool("quarn_read_text_file_preview", body=b, refusals=True)
quarn_preview = best(previews)
cat = best(lambda: subprocess.run(["cat", *files], stdout=subprocess.DEVNULL, check=True))
print(f"  quarn {quarn_preview:.3f} s, cat {cat:.3f} s, ratio quarn/cat {quarn_preview / cat:.1f}")

scan_body = json.dumps({"path": tree}).encode()
quarn_scan = best(lambda: tool("quarn_scan_for_secrets", body=scan_body))
grep = best(lambda: subprocess.run(["grep", "-rliE", "password|secret|token|api_key|apikey|access_key", tree],
                                   stdout=subprocess.DEVNULL))
findings = len(tool("quarn_scan_for_secrets", body=scan_body)["findings"])
print(f"\nsecret scan of the tree ({findings} findings), best of {rounds}")
print(f"  quarn {quarn_scan:.3f} s, grep {grep:.3f} s, ratio quarn/grep {quarn_scan / grep:.1f}")
PY
