#!/usr/bin/env bash
# Benchmark of "network.cgi" keywords, run by hand (build with -DDRAVON_BUILD_BENCH=ON first):
#   bench/webapi_keywords_bench.sh [BUILD_DIR]
# Requests per second with wrk on "getlanguage" (one NVRAM get through the platform stand-in) and on
# "jsongetevent" (the event log of 200 entries, from the real automation daemon `app`), each beside
# a static file of the same size on the same server, and their ratios. Needs wrk (Debian's package).
# Everything runs under a temporary DRAVON_ROOT on 127.0.0.1 and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)
port=${BENCH_PORT:-18081}
duration=${BENCH_DURATION:-10s}
command -v wrk >/dev/null || { echo "wrk is needed: apt-get install wrk" >&2; exit 1; }

source "$src/bench/bench_env.sh"
echo "lan_interface=lo" >"$root/etc/app.conf"
# The stand-in controller sends 400 switch reports once app runs; its log keeps the newest 200.
"$build/bench/bench_fake_controller" 400 &
pids+=($!)
"$build/automation/app" >/dev/null 2>&1 &
pids+=($!)
scripts/web-server "$build" "127.0.0.1:$port" &
pids+=($!)
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
curl -s -o /dev/null "$base/network.cgi?setlanguage=2"

entries=0
for _ in $(seq 300); do
  entries=$(curl -s "$base/network.cgi?jsongetevent=0" | { grep -o '"sequence":' || true; } | wc -l)
  [ "$entries" -ge 200 ] && break
  sleep 0.1
done
echo "event log entries: $entries"

compare getlanguage "$base/network.cgi?getlanguage=1"
compare jsongetevent "$base/network.cgi?jsongetevent=0"
