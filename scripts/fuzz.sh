#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (address and undefined-behaviour sanitizers, coverage
# over the whole program's code) and runs each for a number of inputs, printing the runs and any
# finding:  scripts/fuzz.sh [RUNS [TARGET...]]   (default 10000000 runs, every target)
# Findings (crash-*, leak-*, timeout-* inputs) are left in build-fuzz/findings/<target>/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-10000000}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(reply_parsers instrument_list notify report_settings settings_file)
fi
dir=${LINESCOPE_FUZZ_DIR:-"$root/build-fuzz"}
jobs=${LINESCOPE_FUZZ_JOBS:-4}

cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
  -DLINESCOPE_FUZZ=ON -DLINESCOPE_BUILD_TESTS=OFF -DLINESCOPE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
  findings="$dir/findings/$target"
  work="$dir/corpus/$target"
  mkdir -p "$findings" "$work"
  log="$dir/fuzz_$target.log"
  set +e
  # The seeds stay as they are; what the fuzzer learns goes to the work corpus.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$dir/fuzz/fuzz_$target" -runs="$runs" -max_len=4096 -timeout=10 \
    -artifact_prefix="$findings/" "$work" "$root/fuzz/corpus/$target" >"$log" 2>&1
  code=$?
  set -e
  done_runs=$(grep -Eo '^(#[0-9]+|Done [0-9]+ runs)' "$log" | tail -1 | grep -Eo '[0-9]+' || echo 0)
  found=$(find "$findings" -type f | wc -l)
  echo "$target: $done_runs runs, exit $code, $found finding(s)$([ "$found" -gt 0 ] && echo " in $findings")"
  if [ "$code" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5 || true
  fi
done
exit $status
