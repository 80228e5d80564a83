#!/usr/bin/env bash
# Starts the demo world (stand-ins for the community site, its manifest and mod files, and the
# game file hosts with a small stand-in game) and the launcher pointed at it. Everything runs in
# a private network namespace where the services' real host names lead to the stand-ins, so the
# launcher runs with its shipped addresses. Without a display it runs under Xvfb, as make run does.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="$PWD/build/src/app/telvar-launcher"
if [ ! -x "$exe" ]; then
  echo "demo: $exe is not built yet; run 'make build' first" >&2
  exit 1
fi
export TELVAR_LAUNCHER="$exe"
cmd=(node tests/page/demo.js)
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  n=99
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  auth="$PWD/build/demo-home/Xauthority"
  mkdir -p "$(dirname "$auth")"
  echo "demo: there is no display here; running under Xvfb on :$n. To see the window from another shell:"
  echo "        XAUTHORITY=$auth DISPLAY=:$n import -window root demo.png"
  cmd=(xvfb-run -n "$n" -f "$auth" -s "-screen 0 1920x1080x24" "${cmd[@]}")
else
  case "${DISPLAY:-}" in
    *:*) [ "${DISPLAY%%:*}" = "" ] || [ "${DISPLAY%%:*}" = "unix" ] || \
      echo "demo: DISPLAY=$DISPLAY is reached over the network, which the demo's private network cannot" >&2 ;;
  esac
fi
# The web engine's debugging port listens on the private network's loopback; netns.sh carries it
# out to this machine's.
if [ -n "${QTWEBENGINE_REMOTE_DEBUGGING:-}" ]; then
  export TELVAR_NETNS_PORT="${QTWEBENGINE_REMOTE_DEBUGGING##*:}"
  echo "demo: the web engine's debugging port: point a Chromium-based browser at http://127.0.0.1:$TELVAR_NETNS_PORT"
fi
set +e
bash tests/page/netns.sh "${cmd[@]}"
rc=$?
if [ $rc -eq 77 ]; then
  echo "demo: this machine refuses private namespaces, which the demo world needs" >&2
fi
exit $rc
