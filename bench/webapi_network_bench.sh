#!/usr/bin/env bash
# Benchmark of the network keywords of "network.cgi", run by hand (build with -DDRAVON_BUILD_BENCH=ON
# first):
#   bench/webapi_network_bench.sh [BUILD_DIR]
# Requests per second with wrk on "gettimezone" (one NVRAM get through the platform stand-in and the
# search of the time-zone rows) and on "set_wifi_country_region" (the NVRAM library's locked, synced
# write from the server's child), each beside a static file of the same size on the same server, and
# their ratios. Needs wrk (Debian's package). Everything runs under a temporary DRAVON_ROOT on
# 127.0.0.1 and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)
port=${BENCH_PORT:-18082}
duration=${BENCH_DURATION:-10s}
command -v wrk >/dev/null || { echo "wrk is needed: apt-get install wrk" >&2; exit 1; }

board_store_for_web=1
source "$src/bench/bench_env.sh"
scripts/web-server "$build" "127.0.0.1:$port" &
pids+=($!)
base=http://127.0.0.1:$port
for _ in $(seq 100); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done

# Row 51 shares its label with rows 49 and 50: the search stops at 49.
echo "settimezone=51: $(curl -s "$base/network.cgi?settimezone=51"), gettimezone: $(curl -s "$base/network.cgi?gettimezone=1")"
echo "set_wifi_country_region=5: $(curl -s "$base/network.cgi?set_wifi_country_region=5")," \
  "stored: $(curl -s "$base/network.cgi?get_wifi_country_region=1")"
compare gettimezone "$base/network.cgi?gettimezone=1"
compare set_wifi_country_region "$base/network.cgi?set_wifi_country_region=5"
