#!/usr/bin/env bash
# Set-up, build and every test: the normal build runs all labels, the sanitizer build runs the
# unit and integration tests again under address and undefined-behaviour checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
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
trap '"$root/scripts/start-postgres.sh" stop' EXIT
set -a
# shellcheck disable=SC1090
. "$pg_env"
set +a
export LINESCOPE_REQUIRE_POSTGRES=1
export LINESCOPE_REQUIRE_X11=1

# The long "reliability" suites are for scripts/reliability.sh; their short versions run here.
# Nothing is run again: a test that fails once fails the run.
order_by_cost "$root/build"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300 \
  -LE reliability)

# The Debian package: built, checked with lintian, unpacked and its programs run as installed.
"$root/packaging/check_package.sh" "$root/build"

# Two minutes of the soak: flat memory, rows stored and no error logged.
python3 "$root/bench/soak/soak.py" --build "$root/build" --minutes 2 --sample-seconds 10

# Only what the unit and integration tests run is built; the windows' tests ran above. Deadlines
# of the tests stretch for the sanitizers' slower code.
"$root/scripts/build.sh" "$root/build-sanitize" -DLINESCOPE_SANITIZE=ON -DLINESCOPE_BUILD_BENCH=OFF \
  -DLINESCOPE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"
order_by_cost "$root/build-sanitize"
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LINESCOPE_TEST_SLOWDOWN=3 \
  ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300 -L 'unit|integration')

# The unit and integration tests once more under ThreadSanitizer. Qt and GLib are not built for
# it, so races inside them are left to their own frames (tests/support/tsan.supp), and a child
# process may start threads after Qt forked it.
"$root/scripts/build.sh" "$root/build-tsan" -DLINESCOPE_TSAN=ON -DLINESCOPE_BUILD_BENCH=OFF \
  -DLINESCOPE_BUILD_GUI=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
order_by_cost "$root/build-tsan"
(cd "$root/build-tsan" &&
  TSAN_OPTIONS="halt_on_error=1 die_after_fork=0 suppressions=$root/tests/support/tsan.supp" \
  LINESCOPE_TEST_SLOWDOWN=3 \
  ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300 -L 'unit|integration')
