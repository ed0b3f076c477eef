#!/usr/bin/env bash
# Installs everything, builds, and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
bash scripts/build.sh
jobs="$(nproc 2>/dev/null || echo 2)"
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900

# The back end once more under AddressSanitizer and UndefinedBehaviorSanitizer:
# the unit and integration tests, any report failing the test that caused it.
bash scripts/build_sanitized.sh
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir build-asan -L '^(unit|integration)$' -j "$jobs" --output-on-failure --timeout 900
