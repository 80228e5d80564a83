#!/usr/bin/env bash
# Game file benchmark over HTTPS (a CA of its own appended to a copy of the system's CA bundle,
# trusted by both sides): cold install against `curl --parallel --parallel-max 24`, warm check
# against `sha1sum` in one process and on every core, peak memory of the install, and a launch of the warm folder (to "running")
# against the warm check; then the client mod-set synchronisation (about 300 files, 1 GB): cold
# against `curl --parallel --parallel-max 16`, warm against `sha256sum` on every core, peak memory
# with a 1 GB file, and the share of a 200 MB file asked for again after a drop at half; then one
# server status sweep over 30 loopback servers (some silent) against ceil(30 / 6) times the
# slowest answer; last the window's start-up and memory (bench/window.sh). Ends with one
# "name: value" line per figure.
#
#   make bench                                  # full size (~4,000 assets, ~70 libraries, 25 MB jar)
#   make bench BENCH_ARGS="--scale 0.1"         # a small run, well under a minute
#   bash bench/run.sh --scale 0.5 --delay-ms 20 --rounds 3
#   bash bench/run.sh --window [--rounds N] [--flags "CHROMIUM FLAGS"]   # the window alone
#
# Flags: --scale S (size of the synthetic version), --delay-ms N (wait before each answer, a
# distant server), --rounds N (best of N timed runs), --keep (keep the work folder in $TMPDIR),
# --second-java (the launch also finds a second Java installation: this JDK again, by JAVA_HOME).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x build/bench/telvar_bench ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target telvar_bench
fi
# The window benchmark runs after the others (bench/window.sh); --window runs it alone.
if [ "${1:-}" = "--window" ]; then shift; exec bash bench/window.sh "$@"; fi
./build/bench/telvar_bench "$@"
exec bash bench/window.sh
