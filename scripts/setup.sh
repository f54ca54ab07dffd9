#!/usr/bin/env bash
# Installs what building and testing need on Debian 12, then configures and
# builds everything (the front end included), or only the targets named on
# the command line. Safe to run again.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev libqt6webenginecore6-bin
  libboost1.81-dev libcurl4-openssl-dev libsqlite3-dev nlohmann-json3-dev libsimdjson-dev libasio-dev libssl-dev
  libgtest-dev libxcb1-dev sqlite3 xvfb xauth xclip xdotool curl fonts-wqy-microhei zlib1g-dev minisign ccache
  g++-mingw-w64-x86-64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node.js may come from elsewhere than Debian (with its own npm): ask for the
# commands, not the packages.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm ci only where the installed packages are missing or older than the lock.
for dir in frontend tests/e2e testserver; do
  lock="$top/$dir/package-lock.json"
  installed="$top/$dir/node_modules/.package-lock.json"
  if [ -f "$lock" ] && { [ ! -f "$installed" ] || [ "$lock" -nt "$installed" ]; }; then
    (cd "$top/$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done

# ccache lets several checkouts of the tree (and the updater test's older
# build) share compiled objects; a machine without it still builds.
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$top"
  # Debug builds hash the working folder unless told not to; the checkouts
  # differ only in that folder.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
# Targets to build may be named (run.sh needs only the program); all by default.
cmake --build "$top/build" ${1:+--target "$@"}
