#!/usr/bin/env bash
# Prints the workstation's performance figures (asserts nothing): start-up,
# memory, sizes, command latency, the cashier screen's scan to pixels against
# Chromium, idle wake-ups. Builds first; ends with a table of every figure
# (also kept as JSON in build/bench-figures.json, or $ZQ_BENCH_FIGURES).
#   scripts/bench.sh [BASELINE.json]   with a baseline: its figures beside
#                                      this run's, and the ratios
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" test
"$root/scripts/build.sh"
figures="${ZQ_BENCH_FIGURES:-$root/build/bench-figures.json}"
rm -f "$figures"
export ZQ_BENCH_FIGURES="$figures" ZQ_BENCH_NO_TABLE=1
for bench in "$root"/desktop/e2e/bench/*.bench.mjs; do
  echo "=== $(basename "$bench" .bench.mjs)"
  node "$bench"
done
echo "=== figures"
node "$root/desktop/e2e/bench/figures.mjs" "$figures" ${1:+"$1"}
