#!/usr/bin/env bash
# Configures and builds the back end, the interface and the tests into build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
# Paths relative to the checkout, so that several checkouts share ccache hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"
