#!/usr/bin/env bash
# The agent's bridge of a running `quarn --serve` under floods, beside the
# page's host of the same process under the same floods (its reference):
# - callers without the token (200 by default), each sending whole requests
#   as fast as it can, while one caller that sends its request slowly (in
#   three pieces, 20 ms apart, as a busy process on a loaded machine does)
#   calls every 50 ms, coming back after a 503 (after its Retry-After, at
#   most 5 times): how many of its calls were answered at once, after one
#   503, after more, or never; its answer times; what the flooders got;
# - callers with the token (200 by default) all calling at once: answers
#   200, 503, and connections closed without a status.
# Every connection should get a status; the slow caller every answer, at
# worst after one 503.
#
#   bench/bridge_flood.sh [--seconds N] [--flooders N] [--callers N] [--build DIR]
#
# Nothing is sent beyond 127.0.0.1.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
seconds=10
flooders=200
callers=200
build="$root/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --flooders) flooders="$2"; shift 2 ;;
    --callers) callers="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
quarn="$build/quarn"
[ -x "$quarn" ] || { echo "build Quarn first ($quarn)" >&2; exit 1; }

source "$here/serve_lib.sh"
bench_work bridge-flood
# Each thread holds a connection or two: room for them all.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
bench_start_serve "$quarn"

/usr/bin/python3 - "$seconds" "$flooders" "$callers" "$bench_base" "$bench_token" "$here" <<'PY'
import socket, statistics, sys, threading, time
seconds, flooders, callers = float(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
url, token = sys.argv[4], sys.argv[5]
sys.path.insert(0, sys.argv[6])
from bridge_client import Host

host = Host(url, token)
bridge = host.start_bridge()
host_port = int(url.rsplit(":", 1)[1])
bridge_port = int(bridge.url.rsplit(":", 1)[1])


def exchange(port, pieces, pause=0.0):
    """One request on a fresh connection, sent in pieces: (status or 0 when
    closed without one, Retry-After or None)."""
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=60)
    except OSError:
        return 0, None
    answer = b""
    try:
        for i, piece in enumerate(pieces):
            if i and pause:
                time.sleep(pause)
            s.sendall(piece)
    except OSError:
        pass  # answered and closed before the whole request went: the answer is read below
    try:
        while True:
            data = s.recv(65536)
            if not data:
                break
            answer += data
    except OSError:
        pass
    finally:
        s.close()
    if not answer.startswith(b"HTTP/1.1 "):
        return 0, None
    retry = None
    for line in answer.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"retry-after":
            retry = float(value.strip() or 0)
    return int(answer[9:12]), retry


class Target:
    """How to call one listener: a request without the token, and a call with
    it in three pieces."""

    def __init__(self, name, port, tokenless, call):
        self.name, self.port, self.tokenless, self.call = name, port, tokenless, call


def head(path, port, extra=b""):
    return b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1:" + str(port).encode() + b"\r\n" + extra


body = b'{"cmd":"cancel_transfer","args":{"transferId":"x"}}'
targets = [
    Target("bridge", bridge_port,
           [head(b"/quarn_get_active_context", bridge_port, b"Content-Length: 2\r\n\r\n{}")],
           [b"POST /quarn_get_active_context HTTP/1.1\r\n",
            b"Host: 127.0.0.1:%d\r\nx-quarn-token: %s\r\nContent-Length: 2\r\n" % (bridge_port, bridge.token.encode()),
            b"\r\n{}"]),
    Target("host", host_port,
           [head(b"/ipc/invoke", host_port, b"Connection: close\r\nContent-Length: %d\r\n\r\n" % len(body) + body)],
           [b"POST /ipc/invoke HTTP/1.1\r\n",
            b"Host: 127.0.0.1:%d\r\nx-quarn-ipc-token: %s\r\nConnection: close\r\nContent-Length: %d\r\n"
            % (host_port, token.encode(), len(body)),
            b"\r\n" + body]),
]


def count(statuses):
    return ", ".join("%s %d" % ("none" if k == 0 else k, v) for k, v in sorted(statuses.items()))


def flood_beside_slow_caller(t):
    running = True
    flood = {}
    lock = threading.Lock()

    def flooder():
        while running:
            status, _ = exchange(t.port, t.tokenless)
            with lock:
                flood[status] = flood.get(status, 0) + 1

    threads = [threading.Thread(target=flooder, daemon=True) for _ in range(flooders)]
    for th in threads:
        th.start()
    time.sleep(1)  # the flood under way
    tries_of, times, failures = [], [], {}
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        begun = time.monotonic()
        tries = 0
        while True:
            tries += 1
            status, retry = exchange(t.port, t.call, 0.02)
            if status != 503 or tries > 5:
                break
            time.sleep(retry if retry is not None else 0.25)
        if status == 200:
            tries_of.append(tries)
        else:
            failures[status] = failures.get(status, 0) + 1
        times.append(time.monotonic() - begun)
        time.sleep(0.05)
    running = False
    for th in threads:
        th.join()
    failed = sum(failures.values())
    calls = len(tries_of) + failed
    once = sum(1 for n in tries_of if n == 1)
    twice = sum(1 for n in tries_of if n == 2)
    print("%s slow caller beside %d flooders: %d calls, %d answered at once, %d after one 503, %d after more, "
          "%d never%s (%.1f %% lost)" % (t.name, flooders, calls, once, twice, len(tries_of) - once - twice, failed,
                                        " (%s)" % count(failures) if failures else "", 100.0 * failed / max(calls, 1)))
    times.sort()
    print("%s slow caller's answer times: median %.0f ms, 95th %.0f ms, longest %.0f ms"
          % (t.name, 1000 * statistics.median(times), 1000 * times[int(len(times) * 0.95)], 1000 * times[-1]))
    print("%s flooders got: %s" % (t.name, count(flood)))


def concurrent_callers(t):
    running = True
    got = {}
    lock = threading.Lock()

    def caller():
        while running:
            status, _ = exchange(t.port, [b"".join(t.call)])
            with lock:
                got[status] = got.get(status, 0) + 1

    threads = [threading.Thread(target=caller, daemon=True) for _ in range(callers)]
    for th in threads:
        th.start()
    time.sleep(seconds)
    running = False
    for th in threads:
        th.join()
    total = sum(got.values())
    print("%s %d callers at once: %d calls: %s; closed without a status: %.2f %%"
          % (t.name, callers, total, count(got), 100.0 * got.get(0, 0) / max(total, 1)))


for t in targets:
    print("== %s on 127.0.0.1:%d" % (t.name, t.port), flush=True)
    flood_beside_slow_caller(t)
    concurrent_callers(t)
PY
