#!/usr/bin/env bash
# Installs everything, builds, and starts Quarn: the desktop window when a
# display is available, else the loopback host, whose printed address opens
# the same interface in a browser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/quarn "$@"
fi
echo "No display found: starting the loopback host. Open the address below in a browser."
exec ./build/quarn --serve "$@"
