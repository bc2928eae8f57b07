#!/usr/bin/env bash
# Set-up, build and every test: the normal build runs all labels, the sanitizer builds run the
# unit and integration tests again under address and undefined-behaviour checks and under
# ThreadSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
# Most tests spend their time waiting on sockets, timers and child processes, so a small machine
# runs at least four at once; more than one per core makes a loaded big machine miss deadlines.
test_jobs=$((jobs > 4 ? jobs : 4))
python3 "$root/scripts/check_layers.py" "$root"  # no include against the layer order
python3 "$root/scripts/check_coroutines.py" "$root"  # no await this compiler gets wrong

"$root/scripts/setup.sh"

# The builds here carry line tables only, enough for a failure's report: full debug information
# takes much of a small machine's compile and link time.
"$root/scripts/build.sh" "$root/build" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"

# On a fresh build folder CTest knows no test's cost: the kept figures start the slowest first,
# so the run does not end on one long test while the other cores idle.
order_by_cost() {
  mkdir -p "$1/Testing/Temporary"
  [ -f "$1/Testing/Temporary/CTestCostData.txt" ] ||
    cp "$root/scripts/test-costs.txt" "$1/Testing/Temporary/CTestCostData.txt"
}

# The PostgreSQL half of the results suite runs against a throwaway server of this run's own,
# and must not skip.
export LINESCOPE_PG_DIR="${TMPDIR:-/tmp}/linescope-postgres-$$"
pg_env=$("$root/scripts/start-postgres.sh")
background_build=
trap '[ -z "$background_build" ] || kill -- "-$background_build" 2>/dev/null || true
  "$root/scripts/start-postgres.sh" stop' EXIT
set -a
# shellcheck disable=SC1090
. "$pg_env"
set +a
export LINESCOPE_REQUIRE_POSTGRES=1
export LINESCOPE_REQUIRE_X11=1
export LINESCOPE_REQUIRE_BROWSER=1

# The sanitizer builds compile at low priority while the suites before them run: those mostly
# wait on sockets, timers and child processes, and leave the cores idle. Only what the unit and
# integration tests run is built; the windows' and PostgreSQL tests run in the normal build, which
# also checks that each header compiles on its own.
checked_builds=(-DLINESCOPE_BUILD_BENCH=OFF -DLINESCOPE_BUILD_GUI=OFF
  -DLINESCOPE_BUILD_POSTGRES_TESTS=OFF -DLINESCOPE_HEADER_CHECK=OFF
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
start_build() {
  local dir=$1
  shift
  mkdir -p "$dir"
  # In a session of its own, so that the whole build stops with the script.
  setsid nice "$root/scripts/build.sh" "$dir" "$@" >"$dir/build.log" 2>&1 &
  background_build=$!
}
finish_build() {
  local dir=$1
  if ! wait "$background_build"; then
    cat "$dir/build.log"
    echo "test: the build in $dir failed" >&2
    exit 1
  fi
  background_build=
}
start_build "$root/build-sanitize" -DLINESCOPE_SANITIZE=ON "${checked_builds[@]}"

# The long "reliability" suites are for scripts/reliability.sh; their short versions run here.
# Nothing is run again: a test that fails once fails the run.
order_by_cost "$root/build"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$test_jobs" --timeout 300 \
  -LE reliability)

# The Debian package: built, checked with lintian, unpacked and its programs run as installed.
"$root/packaging/check_package.sh" "$root/build"

# Two minutes of the soak: flat memory, rows stored and no error logged.
python3 "$root/bench/soak/soak.py" --build "$root/build" --minutes 2 --sample-seconds 10

# The unit and integration tests again under address and undefined-behaviour checks; deadlines of
# the tests stretch for the sanitizers' slower code.
finish_build "$root/build-sanitize"
start_build "$root/build-tsan" -DLINESCOPE_TSAN=ON "${checked_builds[@]}"
order_by_cost "$root/build-sanitize"
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LINESCOPE_TEST_SLOWDOWN=3 \
  ctest --output-on-failure --no-tests=error -j "$test_jobs" --timeout 300 -L 'unit|integration')

# The unit and integration tests once more under ThreadSanitizer. Qt and GLib are not built for
# it, so races inside them are left to their own frames (tests/support/tsan.supp), and a child
# process may start threads after Qt forked it.
finish_build "$root/build-tsan"
order_by_cost "$root/build-tsan"
(cd "$root/build-tsan" &&
  TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$root/tests/support/tsan.supp" \
  LINESCOPE_TEST_SLOWDOWN=3 \
  ctest --output-on-failure --no-tests=error -j "$test_jobs" --timeout 300 -L 'unit|integration')
