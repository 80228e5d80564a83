#!/usr/bin/env bash
# The window benchmark (bench/window_bench.js): the built launcher and the floor program beside it
# (bench/window_floor.cpp) under Xvfb, in the private network namespace of the page tests, against
# the demo world's stand-ins. Arguments go to the benchmark (--rounds N, --flags "CHROMIUM FLAGS",
# --settle-ms N, --verbose, --dump DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
exe="${TELVAR_LAUNCHER:-$PWD/build/src/app/telvar-launcher}"  # another build may be compared
floor="${TELVAR_WINDOW_FLOOR:-$PWD/build/bench/telvar-window-floor}"  # the static page's window
if [ ! -x "$exe" ] || [ ! -x "$floor" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target telvar-launcher telvar-window-floor
fi
export TELVAR_LAUNCHER="$exe" TELVAR_WINDOW_FLOOR="$floor"
exec bash tests/page/netns.sh xvfb-run -a -s "-screen 0 1920x1080x24" node bench/window_bench.js "$@"
