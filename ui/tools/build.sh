#!/usr/bin/env bash
# Builds the interface into OUT_DIR (used by the CMake build): installs the
# locked packages when the lock file changed, checks the types, bundles.
set -euo pipefail
ui="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$1"
cd "$ui"
stamp=node_modules/.quarn-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
npx --no-install tsc -b
npx --no-install vite build --outDir "$out" --emptyOutDir --logLevel warn
touch "$out/index.html"
