#!/usr/bin/env bash
# Starts the launcher on this desktop. Without a display it says how to run it under Xvfb and
# does so, on a virtual screen of 1920 x 1080.
set -euo pipefail
cd "$(dirname "$0")/.."
exe="$PWD/build/src/app/telvar-launcher"
if [ ! -x "$exe" ]; then
  echo "run: $exe is not built yet; run 'make build' first" >&2
  exit 1
fi
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$exe" "$@"
fi

# A free X server number, so that the virtual screen can be looked at from another shell.
n=99
while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
# xvfb-run keeps the server's authorisation in a file of its own; naming that file lets other
# programs (a screenshot, say) reach the virtual screen too.
authdir="$(mktemp -d "${TMPDIR:-/tmp}/telvar-xvfb.XXXXXX")"
auth="$authdir/Xauthority"
trap 'rm -rf "$authdir"' EXIT
cat <<MSG
run: there is no display here (neither DISPLAY nor WAYLAND_DISPLAY is set).
run: on a desktop, 'make run' opens the window there. Without one, run it under Xvfb:
       xvfb-run -n $n -f $auth -s "-screen 0 1920x1080x24" $exe
run: starting it that way now; Ctrl+C ends it. To see the window from another shell:
       XAUTHORITY=$auth DISPLAY=:$n import -window root launcher.png
MSG
xvfb-run -n "$n" -f "$auth" -s "-screen 0 1920x1080x24" "$exe" "$@"
