#!/usr/bin/env bash
# Installs, builds and runs every test: the C++ suites (CTest), the pages'
# unit tests (Vitest) and the end-to-end tests in the real windows under Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-gpu"
status=0

echo "== C++ suites"
xvfb-run -a -s "-screen 0 1920x1080x24" ctest --test-dir "$top/build" --output-on-failure -j4 || status=1

echo "== pages"
(cd "$top/frontend" && npm test) || status=1
if [ -f "$top/testserver/package.json" ]; then
  (cd "$top/testserver" && npm test) || status=1
fi

echo "== end to end"
(cd "$top/tests/e2e" && xvfb-run -a -s "-screen 0 1920x1080x24" npm test) || status=1

exit $status
