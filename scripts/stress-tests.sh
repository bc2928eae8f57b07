#!/usr/bin/env bash
# Runs the test suite several times on a chosen set of CPUs while a load generator keeps each of
# them busy, then prints every test that failed with the number of rounds it failed in.
#
#   scripts/stress-tests.sh [--rounds N] [--cpus LIST] [--load stress|build|none] [--sanitize]
#                           [--sanitize-rounds N] [--build DIR] [--sanitize-build DIR]
#                           [-- extra ctest arguments]
#
# --cpus takes a taskset list (default: every CPU). --load stress runs stress-ng with one CPU
# worker per chosen CPU; --load build rebuilds a scratch copy of the project over and over on the
# same CPUs. --sanitize runs the sanitizer build's suite as well (--sanitize-rounds times, by
# default as often as the normal one; --rounds 0 runs only those). Build folders that do not exist
# yet are built first, as scripts/test.sh builds them.
# The exit status is 0 only when every round of every suite passed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

rounds=3
sanitize_rounds=
cpus=
load=stress
sanitize=0
build="$root/build"
sanitize_build="$root/build-sanitize"
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --sanitize-rounds) sanitize_rounds=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --sanitize) sanitize=1; shift ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --sanitize-build) sanitize_build=$(realpath -m "$2"); shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -h | --help) sed -n '2,14p' "$0"; exit 0 ;;
    *) echo "stress-tests: unknown option $1" >&2; exit 2 ;;
  esac
done
sanitize_rounds=${sanitize_rounds:-$rounds}
[ -n "$cpus" ] || cpus="0-$(($(nproc --all) - 1))"
pin=(taskset -c "$cpus")
jobs=$("${pin[@]}" nproc)

# The PostgreSQL half of the results suite runs against a server of this run's own.
export LINESCOPE_PG_DIR="${TMPDIR:-/tmp}/linescope-postgres-stress-$$"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/linescope-stress-XXXXXX")
load_pid=
cleanup() {
  if [ -n "$load_pid" ]; then
    kill -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
  fi
  "$root/scripts/start-postgres.sh" stop >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

build_if_missing() {
  local dir=$1
  shift
  [ -f "$dir/build.ninja" ] || "${pin[@]}" "$root/scripts/build.sh" "$dir" "$@"
  "${pin[@]}" cmake --build "$dir"
}
[ "$rounds" -eq 0 ] || build_if_missing "$build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
[ "$sanitize" -eq 0 ] ||
  build_if_missing "$sanitize_build" -DLINESCOPE_SANITIZE=ON -DLINESCOPE_BUILD_BENCH=OFF \
    -DLINESCOPE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

# The load runs in its own process group, so that all of it stops with the script.
case $load in
  stress)
    command -v stress-ng >/dev/null || { echo "stress-tests: stress-ng is not installed" >&2; exit 2; }
    setsid "${pin[@]}" stress-ng --cpu "$jobs" --quiet &
    load_pid=$!
    ;;
  build)
    # Without the compiler cache, so that every pass compiles.
    cmake -S "$root" -B "$scratch/load" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DLINESCOPE_CCACHE=OFF -DCMAKE_CXX_COMPILER_LAUNCHER= >/dev/null
    setsid "${pin[@]}" bash -c 'while :; do ninja -C "$1" -t clean >/dev/null; ninja -C "$1" \
      -j "$2" >/dev/null 2>&1 || true; done' load "$scratch/load" "$jobs" &
    load_pid=$!
    ;;
  none) ;;
  *) echo "stress-tests: --load is stress, build or none" >&2; exit 2 ;;
esac
echo "stress-tests: CPUs $cpus ($jobs), load $load, $rounds round(s)$([ "$sanitize" -eq 0 ] ||
  echo ", $sanitize_rounds sanitizer round(s)")"

pg_env=$("$root/scripts/start-postgres.sh")
set -a
# shellcheck disable=SC1090
. "$pg_env"
set +a
export LINESCOPE_REQUIRE_POSTGRES=1
export LINESCOPE_REQUIRE_X11=1

: >"$scratch/failed"
failed_rounds=0
total_rounds=0
# run_suite NAME DIR ROUND ENV... -- CTEST ARGS...
run_suite() {
  local name=$1 dir=$2 round=$3
  shift 3
  local environment=()
  while [ "$1" != "--" ]; do environment+=("$1"); shift; done
  shift
  local log="$scratch/$name-$round.log"
  local started=$SECONDS
  total_rounds=$((total_rounds + 1))
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
  if (cd "$dir" && env "${environment[@]}" "${pin[@]}" ctest --output-on-failure \
    --no-tests=error -j "$jobs" --timeout 300 "$@" "${extra[@]}" >"$log" 2>&1); then
    echo "stress-tests: $name round $round passed ($((SECONDS - started)) s)"
  else
    failed_rounds=$((failed_rounds + 1))
    echo "stress-tests: $name round $round FAILED ($((SECONDS - started)) s)"
    if [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
      sed "s/^[0-9]*:/$name: /" "$dir/Testing/Temporary/LastTestsFailed.log" >>"$scratch/failed"
    else
      echo "$name: (no test ran)" >>"$scratch/failed"
    fi
    # The failures' own output, for the record.
    awk '/\*\*\*(Failed|Timeout|Exception)/ { shown = 1 }
         shown && /^ *Start [0-9]+:|^[0-9]+\/[0-9]+ Test #/ && !/\*\*\*/ { shown = 0 }
         shown' "$log" | head -n 400
  fi
}

for ((round = 1; round <= rounds; ++round)); do
  run_suite normal "$build" "$round" LINESCOPE_TEST_SLOWDOWN="${LINESCOPE_TEST_SLOWDOWN:-1}" \
    -- -LE reliability
done
if [ "$sanitize" -eq 1 ]; then
  for ((round = 1; round <= sanitize_rounds; ++round)); do
    run_suite sanitize "$sanitize_build" "$round" LINESCOPE_TEST_SLOWDOWN=3 \
      ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 -- -L 'unit|integration'
  done
fi

if [ -s "$scratch/failed" ]; then
  echo "stress-tests: $failed_rounds of $total_rounds round(s) failed; failing tests (rounds):"
  sort "$scratch/failed" | uniq -c | sort -rn | awk '{ n = $1; $1 = ""; printf "%5d %s\n", n, $0 }'
  exit 1
fi
echo "stress-tests: all $total_rounds round(s) passed"
