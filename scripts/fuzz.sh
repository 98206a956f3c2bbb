#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer) into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [seconds-per-target]    (default 60)
#
# Prints executions and crashes per target; exits non-zero when any target
# crashed. Crash inputs are kept in build-fuzz/crashes/<target>/.
set -euo pipefail

seconds="${1:-60}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZQ_FUZZ_BUILD:-$root/build-fuzz}"
cc="${CC_FUZZ:-clang-14}"
cxx="${CXX_FUZZ:-clang++-14}"
jobs="$(nproc 2>/dev/null || echo 2)"

cmake -S "$root/desktop" -B "$build" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQ_FUZZ=ON -DZQ_SANITIZE=address,undefined -DZQ_BUILD_SHELL=OFF -DZQ_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target fuzz_dispatch fuzz_url -j "$jobs"

fuzz_dir="$build/native/fuzz"

# Seed inputs: a first byte below 13 picks a command, the rest is its argument JSON.
seed_dispatch() {
  local dir="$1" i=0
  mkdir -p "$dir"
  while IFS= read -r line; do
    printf '%b' "$line" >"$dir/seed-$i"
    i=$((i + 1))
  done <<'SEEDS'
\x00{}
\x01{"record":{"level":"error","message":"render failed","fields":{"code":"unknown","token":"t"},"requestId":null,"sink":"ui"}}
\x01{"record":["warn","m",[{"email":"a"},"Bearer x"],"r1","ui"]}
\x02{}
\x03{"data":[27,64,10,29,86,0]}
\x04{"printerName":"Bar's"}
\x07{}
\x08{}
\x09{"webAppUrl":"https://localhost:8443/pos/"}
\x09{"webAppUrl":"http://[0:0:0:0:0:0:0:1]:3000/"}
\x0a{}
\x0b{"sessionJson":"{\\"token\\":\\"eyJ.a.b\\"}"}
\x0c{}
App_Info\n{}
SEEDS
}

seed_url() {
  local dir="$1" i=0
  mkdir -p "$dir"
  for s in "http://LOCALHOST/" "https://localhost:443/x//" "http://127.1" "https://xn--mgbh0fb.example/a b" \
           "http://[::ffff:127.0.0.1]" "https://u:p@h/?q#f" "localhost:8080" " http:localhost "; do
    printf '%s' "$s" >"$dir/seed-$i"
    i=$((i + 1))
  done
}

status=0
summary=()
for target in fuzz_dispatch fuzz_url; do
  corpus="$build/corpus/$target"
  crashes="$build/crashes/$target"
  log="$build/$target.log"
  mkdir -p "$corpus" "$crashes"
  if [ "$target" = fuzz_dispatch ]; then seed_dispatch "$corpus"; else seed_url "$corpus"; fi
  extra=()
  [ "$target" = fuzz_dispatch ] && extra+=("-dict=$root/desktop/native/fuzz/dispatch.dict")

  echo "== $target: ${seconds}s"
  set +e
  "$fuzz_dir/$target" "$corpus" "${extra[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$crashes/" >"$log" 2>&1
  rc=$?
  set -e
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  found="$(find "$crashes" -type f | wc -l)"
  if [ "$rc" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi
  summary+=("$target: ${execs:-0} executions, $found crashes")
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    status=1
    echo "$target failed (exit $rc); last lines of $log:"
    tail -n 40 "$log"
  fi
done

echo "== fuzz summary"
printf '%s\n' "${summary[@]}"
exit "$status"
