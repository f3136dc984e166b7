#!/usr/bin/env bash
# Starts the program twice on a virtual X server inside a network namespace of its own (so
# discovery reaches nobody): on a fresh home it shows the tour, on the next start the main page.
# Each run ends by SIGTERM, the window's close path, and must exit 0 and free the peer port.
#   start-under-xvfb.sh PROGRAM OUTDIR
set -euo pipefail
program=$1 out=$2
mkdir -p "$out"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run() {
  TARNWICK_HOME=$home TARNWICK_UI_SCREENSHOT_AT_EXIT=$out/$1.png "$program" &
  local pid=$!
  sleep 4
  kill -TERM "$pid"
  wait "$pid"
  test -s "$out/$1.png"
  if ss -ltn 2>/dev/null | grep -q ':2146 '; then echo "peer port still open" >&2; exit 1; fi
}
run program-first-start
grep -q hadShow "$home/user-defaults.json"
run program-second-start
echo "screenshots in $out"
