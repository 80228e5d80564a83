#!/usr/bin/env bash
# Game file benchmark: the files are served by nginx (Debian nginx-light, started and stopped by
# the benchmark on loopback with a configuration, pid and logs of its own in the work folder; one
# port HTTP/1.1 over TLS, one HTTP/2) behind a TCP proxy that holds every chunk in each direction
# for half a round trip (a new connection pays one round trip for TCP and its TLS ones), with a CA
# of the benchmark's own appended to a copy of the system's CA bundle, trusted by both sides.
# Cold install against `curl --parallel --parallel-max 24` over the same proxy, over HTTP/1.1 and
# HTTP/2 at each round trip, with the new connections (counted at the proxy) and the requests
# (nginx's access log) of each run; warm check against `sha1sum` in one process and on every core,
# peak memory of the install, and a launch of the warm folder (to "running") against the warm
# check; then the client mod-set synchronisation (about 300 files, 1 GB): cold against
# `curl --parallel --parallel-max 16` on the same terms, warm against `sha256sum` on every core,
# peak memory with a 1 GB file, and the share of a 200 MB file asked for again after the proxy
# cuts its connection at half; then the transfer engine against a slow disk and bad hosts, and
# on 16,000 small files against `curl --parallel --parallel-max 24` (bench/net_bench.cpp: a slow
# disk as one device for 16 x 8 MB, a fast batch beside a slow one, 8 x 48 MB over HTTP/2, a TLS
# black hole, a resume of a 100 MB partial file, an HTTP/2 server that sends GOAWAY after every
# 7 answers: node, tests/support/h2_server.js); then one server status sweep over 30 loopback servers
# (some silent) against ceil(30 / 6) times the slowest answer; last the window's start-up and
# memory (bench/window.sh). Each run is told on the standard error; the output ends with one
# "name: value" line per figure.
#
#   make bench                                  # full size (~4,000 assets, ~70 libraries, 25 MB jar)
#   make bench BENCH_ARGS="--scale 0.1"         # a small run, a few minutes
#   bash bench/run.sh --scale 0.5 --rtt-ms 0,20,80 --rounds 2
#   bash bench/run.sh --window [--rounds N] [--flags "CHROMIUM FLAGS"]   # the window alone
#
# Flags: --scale S (size of the synthetic version and the mod set), --rtt-ms A,B (the round trips
# modelled, default 0,40), --rounds N (best of N timed runs, default 3), --keep (keep the work
# folder in $TMPDIR), --second-java (the launch also finds a second Java installation: this JDK
# again, by JAVA_HOME).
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
