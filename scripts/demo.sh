#!/usr/bin/env bash
# The main job on the embedded default: a simulated fleet on loopback, supervised by Linescope.
#   scripts/demo.sh [INSTRUMENTS] [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-8}
seconds=${2:-30}

"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"

work=$(mktemp -d)
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
export LINESCOPE_SETTINGS="$work/settings.ini"

scenario=()
[ -f "$root/simulator/scenarios/demo.json" ] && scenario=(--scenario "$root/simulator/scenarios/demo.json")
"$root/build/simulator/m318v-sim" --instruments "$count" "${scenario[@]}" \
  --list-file "$work/M318V_QVM_history.txt" &
sim=$!

# Wait until the first instrument answers.
for _ in $(seq 50); do
  "$root/build/cli/linescope-cli" scpi --host 127.0.1.1 --timeout 1 check off raw '*IDN?' >/dev/null 2>&1 && break
  sleep 0.2
done

echo "== the fleet's instrument list"
cat "$work/M318V_QVM_history.txt"
echo "== every instrument: identification, status summary, test state, connected users"
for k in $(seq "$count"); do
  host="127.0.1.$k"
  [ "$k" -le 254 ] || host="127.0.$((1 + k / 254)).$((k % 254))"
  "$root/build/cli/linescope-cli" scpi --host "$host" --timeout 2 \
    exec 101 check off exec 120 exec 119 exec 131 || true
done
if "$root/build/cli/linescope-cli" supervise --help >/dev/null 2>&1; then
  echo "== supervising the fleet for $seconds seconds"
  "$root/build/cli/linescope-cli" supervise --install-dir "$work" --duration "$seconds"
fi
