#!/usr/bin/env bash
# Installs and builds what is missing, starts the stand-in customer-service
# server when it is present, and runs the client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh" vorlan

if [ -f "$top/testserver/package.json" ]; then
  # Its sign-ins survive a restart of either side.
  node "$top/testserver/src/main.mjs" --state "$top/testserver/.state.json" &
  server=$!
  trap 'kill $server 2>/dev/null || true' EXIT
fi

# The web engine's sandbox cannot run as root.
[ "$(id -u)" -ne 0 ] || export QTWEBENGINE_DISABLE_SANDBOX=1
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "no display: running under Xvfb (nothing will be visible)"
  xvfb-run -a -s "-screen 0 1920x1080x24" "$top/build/vorlan"
  exit
fi
"$top/build/vorlan"
