#!/usr/bin/env bash
# Builds the native unit tests with AddressSanitizer and UndefinedBehavior-
# Sanitizer into build-asan/ and runs them; then builds the shell with them
# into build-asan-shell/ and runs it under them through two end-to-end cases:
# the one whose page calls are answered after their window has closed, and a
# minute each on the server-address and cashier screens
# (desktop/e2e/sanitizer/). Reuses the client build of build/.
#
# The shell is built without UBSan's vptr check, and only the shell. Our code
# instantiates libstdc++'s inline std::shared_ptr control-block code
# (_Sp_counted_base::_M_release_last_use_cold() and what it calls), and with
# the check each virtual call in it first verifies, through the object's type
# information, that the object is a _Sp_counted_base. JavaScriptCore defines
# the same weak symbols, so the executable exports its copies and they take
# the place of WebKit's: WebKit's own control blocks are released through our
# instrumented copy. JavaScriptCore is built without RTTI, its objects carry no
# type information, and the check fails on them 10-20 s into any run (releasing
# a JSC::VM after a page script), in code that is not ours. The unit tests link
# no WebKit and keep the check; the shell keeps every other check.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
step() { echo "--- $1 ($((SECONDS - step_start)) s)"; step_start=$SECONDS; }
step_start=$SECONDS

cmake -S "$root/desktop" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined \
  -DZQ_NO_SANITIZE= -DZQ_BUILD_TESTS=ON -DZQ_BUILD_SHELL=OFF -DZQ_CLIENT_DIST="$root/build/client" >/dev/null
cmake --build "$root/build-asan" -j"$jobs"
step "unit tests built"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
step "unit tests run"

cmake -S "$root/desktop" -B "$root/build-asan-shell" -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE=address,undefined \
  -DZQ_NO_SANITIZE=vptr -DZQ_BUILD_TESTS=OFF -DZQ_BUILD_SHELL=ON -DZQ_CLIENT_DIST="$root/build/client" >/dev/null
cmake --build "$root/build-asan-shell" --target zelqora -j"$jobs"
step "shell built"

# GTK and WebKit keep allocations for the life of the process: no leak check
# for the shell itself.
cd "$root/desktop/e2e"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ZQ_SHELL="$root/build-asan-shell/native/zelqora"
node --test --test-concurrency=1 --test-name-pattern='calls in flight' tests/commands.test.mjs
step "calls in flight under the shell"
node --test --test-concurrency=1 sanitizer/
step "long run under the shell"
