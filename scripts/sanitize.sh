#!/usr/bin/env bash
# Builds the native unit tests and the shell with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs the tests; then runs the
# shell under them through the end-to-end case whose page calls are answered
# after their window has closed. Reuses the client build of build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cmake -S "$root/desktop" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined \
  -DZQ_BUILD_SHELL=ON -DZQ_CLIENT_DIST="$root/build/client" >/dev/null
cmake --build "$root/build-asan" -j"$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$(nproc)"
# GTK and WebKit keep allocations for the life of the process: no leak check
# for the shell itself.
cd "$root/desktop/e2e"
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ZQ_SHELL="$root/build-asan/native/zelqora" \
  node --test --test-concurrency=1 --test-name-pattern='calls in flight' tests/commands.test.mjs
