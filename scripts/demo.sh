#!/usr/bin/env bash
# The main job on the embedded default: a simulated fleet on loopback, supervised by Linescope.
#   scripts/demo.sh [--gui] [INSTRUMENTS] [SECONDS]
# With --gui the fleet is shown in the program's own window instead (a desktop session needed).
# The simulator runs ten times faster than the wall clock so the fleet's story (tests, error
# bursts, alarms, other users, a dropped link, a fatal error and its reboot) fits into minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gui=0
if [ "${1:-}" = "--gui" ]; then
  gui=1
  shift
fi
count=${1:-8}
seconds=${2:-120}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null

work=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export LINESCOPE_SETTINGS="$work/settings.ini"
printf '[General]\nInstallDir=%s\nSocketTimeout=5\n' "$work" > "$LINESCOPE_SETTINGS"

"$root/build/simulator/m318v-sim" --instruments "$count" --time-scale 10 \
  --scenario "$root/simulator/scenarios/demo.json" \
  --list-file "$work/M318V_QVM_history.txt" >"$work/sim.out" 2>"$root/build/demo-simulator.log" &
sim=$!
for _ in $(seq 100); do
  grep -q '^ready' "$work/sim.out" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q '^ready' "$work/sim.out"; then
  echo "the simulator did not start:" >&2
  tail -5 "$root/build/demo-simulator.log" >&2
  exit 1
fi

if [ "$gui" -eq 1 ]; then
  [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || { echo "--gui needs a desktop session" >&2; exit 1; }
  echo "== M318VLinescope with the simulated fleet; connect the instruments from the list"
  "$root/build/shell/M318VLinescope"
  exit 0
fi

echo "== the simulated fleet (the simulator's own log: build/demo-simulator.log)"
cat "$work/M318V_QVM_history.txt"
echo "== one instrument asked directly"
"$root/build/cli/linescope-cli" scpi --host 127.0.1.1 exec 101 check off exec 120 exec 131 || true
# The embedded results database, made by the install utility in the demo's own folder.
database=""
if "$root/build/install/qvm-install" create >/dev/null 2>&1; then
  for _ in $(seq 100); do
    sqlite3 "$work/Database/VellDatabase.mdb" 'select 1 from TestRuns limit 1;' >/dev/null 2>&1 && break
    sleep 0.1
  done
  database="Driver=SQLite3;Database=$work/Database/VellDatabase.mdb;FKSupport=1"
fi

echo "== Linescope supervising the fleet for $seconds seconds"
"$root/build/cli/linescope-cli" supervise --install-dir "$work" --duration "$seconds" --answer no \
  ${database:+--database "$database"}
if [ -n "$database" ]; then
  echo "== recorded in the results database"
  sqlite3 -header "$work/Database/VellDatabase.mdb" 'select * from TestRuns;'
fi
