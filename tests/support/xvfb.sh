#!/usr/bin/env bash
# Runs a command under an X server of its own (Xvfb). The server picks a free display itself
# (-displayfd), so suites started at the same moment, from this tree or another, never meet on
# one display; only holders of this run's cookie may connect. The server ends with the command.
#
#   bash tests/support/xvfb.sh COMMAND [ARG...]      (TELVAR_XVFB_SCREEN: default 1920x1080x24)
set -euo pipefail
dir=$(mktemp -d "${TMPDIR:-/tmp}/telvar-xvfb.XXXXXX")
xpid=""
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

cookie=$(mcookie)
: >"$dir/auth"
# The server takes every cookie of its authority file, whatever display an entry names.
xauth -q -f "$dir/auth" add :0 . "$cookie"
mkfifo "$dir/display"
# Only the abstract socket, which belongs to the network namespace: servers in namespaces of their
# own (the page suites') all take display 0 there, and a socket file in /tmp/.X11-unix would be
# replaced by the next one and removed when that one ends. No reset when the last client leaves:
# a server that resets finds its socket file gone, makes a new one, and from then on never
# answers the next client (the launcher started again waits for its display for ever).
Xvfb -displayfd 3 -auth "$dir/auth" -nolisten tcp -nolisten unix -noreset \
  -screen 0 "${TELVAR_XVFB_SCREEN:-1920x1080x24}" 3>"$dir/display" 2>"$dir/xvfb.log" &
xpid=$!
# The server writes its display number once it accepts connections.
if ! read -r -t 120 n <"$dir/display" || [ -z "$n" ]; then
  echo "xvfb.sh: the X server did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
xauth -q -f "$dir/auth" add ":$n" . "$cookie"
export DISPLAY=":$n" XAUTHORITY="$dir/auth"
status=0
"$@" || status=$?
exit "$status"
