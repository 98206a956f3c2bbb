#!/usr/bin/env bash
# Builds the native unit tests with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/ and runs them. Reuses the client build of build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root/desktop" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined \
  -DZQ_BUILD_SHELL=OFF -DZQ_CLIENT_DIST="$root/build/client" >/dev/null
cmake --build "$root/build-asan" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"
