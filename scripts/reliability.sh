#!/usr/bin/env bash
# The long reliability suites: the whole fault matrix (every transaction kind against every link
# fault), one line per cell. Run after scripts/build.sh; BUILD names another build folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-"$root/build"}
cd "$build"
ctest -L reliability -j "$(nproc)" --timeout 300 --output-on-failure
