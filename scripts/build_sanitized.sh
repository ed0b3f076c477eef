#!/usr/bin/env bash
# Configures and builds the back end and its unit and integration tests with
# AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ (beside the
# normal tree; ccache keeps both warm).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"
jobs="$(nproc 2>/dev/null || echo 2)"
# -O1 keeps the build and the runs quick while the reports keep their lines.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=None -DQUARN_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-O1 -g1" -DCMAKE_C_FLAGS="-O1 -g1" >/dev/null
cmake --build build-asan -j "$jobs" --target quarn quarn_unit_tests quarn_integration_tests
