#!/usr/bin/env bash
# Installs everything the build, the tests and the demo need, from Debian's packages only.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkgconf
  # a faster linker, which the build takes when it is there
  mold
  # the load that scripts/stress-tests.sh runs the suite under
  stress-ng
  qt6-base-dev qt6-svg-dev qt6-charts-dev fonts-dejavu-core
  # coroutines over Qt's event loop: every wait of the core is awaited, none nests a loop
  qcoro-qt6-dev
  # the metrics page's HTTP server; its CMake files also need the WebSockets development files
  qt6-httpserver-dev qt6-websockets-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # results database: ODBC driver manager, the three engines' drivers, the engines and their tools
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql tdsodbc postgresql sqlite3
  # the local journal of results and mail that wait
  libsqlite3-dev
  # independent SCPI peers for the interoperability tests and the benchmark
  lxi-tools python3-pyvisa-py
  # a locale with a decimal comma, so the tests can show that stored numbers ignore the locale
  locales
  # mail through SMTP, and a local SMTP server for the notification tests
  libcurl4-openssl-dev python3-aiosmtpd
  # the supervisor's notifications to systemd, whose verifier checks its unit file
  libsystemd-dev systemd
  # the Prometheus client's own parser, which the metrics tests read the page with
  python3-prometheus-client
  # a real browser and its driver for the web view's test
  chromium chromium-driver python3-selenium
  # the desktop's windows over X11, and a virtual display with a window manager for their tests
  libxcb1-dev libxcb-ewmh-dev libxcb-icccm4-dev xvfb xauth openbox
  # Java front ends and their test stand-in (the headless JDK cannot open windows)
  openjdk-17-jdk
  # the Debian package: its library dependencies (dpkg-shlibdeps, which needs file), its checks,
  # and bash-completion, which the completion scripts build on
  dpkg-dev file lintian man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi

if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $sudo_cmd localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || true
fi
