#!/usr/bin/env bash
# Builds the Debian package in a build folder and checks it as an installed system would use it:
# the package's fields and files, lintian, then, unpacked under a scratch root, the installed
# simulator answers the installed console tool, the installed install utility makes the results
# database from the installed scripts, and the installed program finds its guide.
#   packaging/check_package.sh [BUILD_FOLDER]
set -euo pipefail
root_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root_dir/build}" && pwd)

scratch=$(mktemp -d -t linescope-package.XXXXXX)
sim_pid=""
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
  echo "check_package: $*" >&2
  exit 1
}
step() { echo "check_package: $*"; }

# Polls a command for up to $1 seconds.
eventually() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.1
  done
}

step "building the package"
rm -f "$build"/linescope_*.deb
(cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1) || {
  cat "$scratch/cpack.log" >&2
  fail "cpack failed"
}
debs=("$build"/linescope_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one linescope_*.deb in $build"
deb=${debs[0]}
step "built $(basename "$deb")"

info=$(dpkg-deb -I "$deb")
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = linescope ] || fail "package name is $(field Package)"
[ "$(field Version)" = "$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")" ] ||
  fail "version $(field Version) is not the project's"
for wanted in libqt6widgets6 libodbc odbc-postgresql libsqliteodbc sqlite3 libqt6svg6; do
  field Depends | grep -q "$wanted" || fail "Depends lacks $wanted: $(field Depends)"
done
if field Depends | grep -q -- '-dev'; then
  fail "the run-time package depends on a development package: $(field Depends)"
fi
[ -n "$(field Maintainer)" ] && [ -n "$(field Section)" ] && [ -n "$(field Description)" ] ||
  fail "Maintainer, Section or Description missing:
$info"

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in \
  ./usr/bin/M318VLinescope ./usr/bin/linescope-cli ./usr/bin/m318v-sim ./usr/bin/qvm-install \
  ./usr/libexec/linescope/linescope-cli-commands \
  ./usr/lib/libQvmInstall.so.0 \
  ./usr/share/linescope/help/Linescope_Guide.html ./usr/share/linescope/scenarios/demo.json \
  ./usr/share/linescope/sql/sqlite/TestRunTables.sql ./usr/share/linescope/sql/postgresql/ \
  ./usr/share/linescope/icons/linescope.svg \
  ./usr/share/icons/hicolor/scalable/apps/linescope.svg \
  ./usr/share/applications/m318v-linescope.desktop \
  ./usr/share/man/man1/M318VLinescope.1.gz ./usr/share/man/man1/linescope-cli.1.gz \
  ./usr/share/man/man1/m318v-sim.1.gz ./usr/share/man/man1/qvm-install.1.gz \
  ./usr/share/bash-completion/completions/linescope-cli \
  ./usr/share/bash-completion/completions/m318v-sim \
  ./usr/share/doc/linescope/copyright ./usr/share/doc/linescope/changelog.gz \
  ./usr/lib/systemd/system/linescope-supervise.service; do
  grep -qxF "$path" <<<"$contents" || fail "the package lacks $path"
done
if grep -qE '\.so$|/include/|\.a$' <<<"$contents"; then
  fail "the package carries development files: $(grep -E '\.so$|/include/|\.a$' <<<"$contents")"
fi

if command -v lintian >/dev/null; then
  step "lintian"
  lintian --fail-on error --allow-root "$deb" || fail "lintian reports errors"
else
  step "lintian is not installed: skipped"
fi

step "unpacking into a scratch root"
dest="$scratch/root"
dpkg-deb -x "$deb" "$dest"
usr="$dest/usr"
# The installed programs find the unpacked library through their run path.
found=$(ldd "$usr/bin/qvm-install" | awk '$1 == "libQvmInstall.so.0" { print $3 }')
[ -n "$found" ] && [ "$(realpath "$found")" = "$(realpath "$usr/lib/libQvmInstall.so.0")" ] ||
  fail "the unpacked qvm-install does not find the unpacked libQvmInstall: $(ldd "$usr/bin/qvm-install")"
export LD_LIBRARY_PATH="$usr/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"

# Every tool runs with settings, a home and ODBC files of its own.
export HOME="$scratch/home"
export LINESCOPE_SETTINGS="$scratch/settings.ini"
export ODBCSYSINI="$scratch/odbc"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME" "$ODBCSYSINI"
cp /etc/odbcinst.ini "$ODBCSYSINI/odbcinst.ini"
touch "$ODBCSYSINI/odbc.ini"

step "installed m318v-sim with a shipped scenario, asked by the installed linescope-cli"
address="127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).1"
port=$((RANDOM % 20000 + 30000))
"$usr/bin/m318v-sim" --instruments 2 --scenario quiet --address-base "$address" --port "$port" \
  >"$scratch/sim.out" 2>"$scratch/sim.err" &
sim_pid=$!
if ! eventually 20 grep -q '^ready ' "$scratch/sim.out"; then
  cat "$scratch/sim.err" >&2
  fail "the simulator did not start"
fi
"$usr/bin/linescope-cli" scpi --host "$address" --port "$port" exec 101 raw '*OPT?' \
  >"$scratch/scpi.out" || {
  cat "$scratch/scpi.out" >&2
  fail "linescope-cli scpi failed"
}
[ "$(grep -c '"ok":true' "$scratch/scpi.out")" -eq 2 ] || {
  cat "$scratch/scpi.out" >&2
  fail "linescope-cli scpi did not report two good steps"
}
grep -q '"Product":"M318V"' "$scratch/scpi.out" || fail "no identity in $(cat "$scratch/scpi.out")"
# Every other command is the full program's, which the installed console program hands over to.
handed=$("$usr/bin/linescope-cli" supervise --help 2>&1) || true
grep -q '^usage: linescope-cli supervise' <<<"$handed" ||
  fail "the installed linescope-cli does not reach its full program for supervise: $handed"
kill "$sim_pid"
wait "$sim_pid" || fail "the simulator did not stop cleanly"
sim_pid=""

step "installed qvm-install create with the installed scripts"
"$usr/bin/qvm-install" create 2>"$scratch/create.err" || {
  cat "$scratch/create.err" >&2
  fail "qvm-install create failed"
}
grep -qF "SQL scripts from $usr/share/linescope/sql/sqlite" "$scratch/create.err" || {
  cat "$scratch/create.err" >&2
  fail "qvm-install did not take the installed scripts"
}
database="$HOME/.local/share/M318V Linescope/Database/VellDatabase.mdb"
tables() {
  [ -f "$database" ] &&
    [ "$(sqlite3 -cmd '.timeout 5000' "$database" \
      "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('TestRuns', 'List Of Tables')" \
      2>/dev/null)" = 2 ]
}
eventually 30 tables || fail "the results database was not made at $database"
"$usr/bin/qvm-install" datasources 2>"$scratch/datasources.err" || {
  cat "$scratch/datasources.err" >&2
  fail "qvm-install datasources failed"
}
grep -qF '[MSDE ODBC2]' "$ODBCSYSINI/odbc.ini" || fail "the data sources were not registered"

step "installed M318VLinescope finds its guide"
guide=$("$usr/bin/M318VLinescope" --guide-path) || fail "the installed program misses its guide"
[ "$guide" = "$usr/share/linescope/help/Linescope_Guide.html" ] ||
  fail "the installed program's guide is $guide"
rm "$usr/share/linescope/help/Linescope_Guide.html"
if "$usr/bin/M318VLinescope" --guide-path >/dev/null 2>&1; then
  fail "the installed program claims a guide that is not there"
fi

step "the installed service unit"
unit="$dest/usr/lib/systemd/system/linescope-supervise.service"
grep -qx 'ExecStart=linescope-cli supervise .*' "$unit" || fail "the unit does not start linescope-cli"
if command -v systemd-analyze >/dev/null; then
  # The unit runs the unpacked program; the verifier is silent on a sound unit.
  mkdir -p "$scratch/unit"
  sed "s#^ExecStart=linescope-cli #ExecStart=$usr/bin/linescope-cli #" "$unit" \
    >"$scratch/unit/linescope-supervise.service"
  verified=$(systemd-analyze verify --man=no "$scratch/unit/linescope-supervise.service" 2>&1) &&
    [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
else
  step "systemd-analyze is not installed: the unit was not verified"
fi

step "bash completion of the installed tools"
if [ -f /usr/share/bash-completion/bash_completion ]; then
  # Each line: the completion function, then the words typed so far; the last one is completed.
  completed=$(cd "$scratch" && PATH="$usr/bin:$PATH" bash -c '
    . /usr/share/bash-completion/bash_completion
    . "$1/share/bash-completion/completions/m318v-sim"
    . "$1/share/bash-completion/completions/linescope-cli"
    try() {
      local fn=$1
      shift
      COMP_WORDS=("$@")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE="$*"
      COMP_POINT=${#COMP_LINE}
      COMPREPLY=()
      "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
      printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "
      echo
    }
    try _m318v_sim m318v-sim --scenario mi
    try _m318v_sim m318v-sim --ti
    try _linescope_cli linescope-cli s
    try _linescope_cli linescope-cli scpi --host 127.0.1.1 check o
    try _linescope_cli linescope-cli supervise --answer ""
    try _m318v_sim m318v-sim --reply-style ""
    try _linescope_cli linescope-cli scpi exec 101
  ' bash "$usr")
  expected="mixed-firmware 
--time-scale 
scpi supervise 
off on 
no yes 
generic own 
101 "
  [ "$completed" = "$expected" ] || fail "completion gave:
$completed
instead of:
$expected"
else
  step "bash-completion is not installed: completion not tried"
fi

step "the package is sound"
