# Shared by the benchmark scripts (sourced, not run): a temporary work folder
# and a `quarn --serve` with its own HOME in it, stopped and removed on exit.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/serve_lib.sh"
#   bench_start_serve "$bin"        # sets work, port, token
#   bench_invoke '{"cmd":...}'      # the reply lands in $work/reply
bench_start_serve() {
  local bin="$1" line
  work="$(mktemp -d "${TMPDIR:-/tmp}/quarn-bench-XXXXXX")"
  serve_pid=""
  trap bench_cleanup EXIT
  mkdir -p "$work/home"
  HOME="$work/home" XDG_DATA_HOME="$work/home/data" "$bin" --serve >"$work/serve.out" 2>"$work/serve.err" &
  serve_pid=$!
  for _ in $(seq 100); do grep -q QUARN_SERVE "$work/serve.out" 2>/dev/null && break; sleep 0.1; done
  line="$(grep QUARN_SERVE "$work/serve.out")" || { echo "quarn --serve did not start" >&2; exit 1; }
  port="$(echo "$line" | sed -E 's#.*127\.0\.0\.1:([0-9]+)/.*#\1#')"
  token="$(echo "$line" | sed -E 's#.*token=##')"
}

bench_cleanup() {
  if [ -n "${serve_pid:-}" ]; then kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

# Invokes a command (JSON body); fails the script unless the reply is ok.
bench_invoke() {
  curl -sS -X POST -H "x-quarn-ipc-token: $token" -H 'Content-Type: application/json' \
    --data-binary "$1" -o "$work/reply" "http://127.0.0.1:$port/ipc/invoke"
  [ "$(head -c 10 "$work/reply")" = '{"ok":true' ] || { echo "quarn failed: $(head -c 300 "$work/reply")" >&2; exit 1; }
}
