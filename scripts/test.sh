#!/usr/bin/env bash
# Builds everything and runs every test suite. Each stage runs even when an
# earlier one failed; the script fails when any stage did.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

"$root/scripts/setup.sh" test || { echo "setup failed"; exit 1; }

failed=()
stage() {
  local name="$1"; shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
    failed+=("$name")
  fi
}

stage "build" "$root/scripts/build.sh"
stage "native unit tests" ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
stage "client unit tests" bash -c 'cd desktop && NO_COLOR=1 npx --no-install vitest run'
stage "client typecheck" bash -c 'cd desktop && npm run --silent typecheck'
stage "windows resources" node desktop/native/resources/check-resources.mjs
[ -x "$root/scripts/sanitize.sh" ] && stage "native unit tests and the shell under ASan/UBSan" "$root/scripts/sanitize.sh"
[ -x "$root/scripts/fuzz.sh" ] && stage "fuzzing" "$root/scripts/fuzz.sh" "${ZQ_FUZZ_SECONDS:-60}"
stage "end-to-end" bash -c 'cd desktop/e2e && ZQ_SHELL="$0/build/native/zelqora" npm test --silent' "$root"

echo
if [ "${#failed[@]}" -gt 0 ]; then
  echo "FAILED stages: ${failed[*]}"
  exit 1
fi
echo "all stages passed"
