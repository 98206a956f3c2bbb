#!/usr/bin/env bash
# Prints the workstation's performance figures (asserts nothing): start-up,
# memory, sizes, command latency. Builds first.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" test
"$root/scripts/build.sh"
for bench in "$root"/desktop/e2e/bench/*.bench.mjs; do
  echo "=== $(basename "$bench" .bench.mjs)"
  node "$bench"
done
