#!/usr/bin/env bash
# Set-up, build and every test: the normal build runs all labels, the sanitizer build runs the
# unit and integration tests again under address and undefined-behaviour checks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$root/build"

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

(cd "$root/build" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300)

"$root/scripts/build.sh" "$root/build-sanitize" -DLINESCOPE_SANITIZE=ON -DLINESCOPE_BUILD_BENCH=OFF
(cd "$root/build-sanitize" &&
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300 -L 'unit|integration')
