#!/usr/bin/env bash
# Benchmark of the web module, run by hand (build with -DDRAVON_BUILD_BENCH=ON first):
#   bench/webapi_bench.sh [BUILD_DIR]
# 1. Requests per second with wrk on "sdk.cgi" (the JSON command in BENCH_JSON, by default a
#    "getswitch", relayed over the bus to the controller) and on a static file of the same server;
#    their ratio. The controller is the command line in BENCH_CONTROLLER (dravon-sdk with its
#    options, its Z-Wave peer started beforehand), else bench_fake_controller.
# 2. A 16 MiB firmware upload: throughput, and the resident memory of the server's children before
#    and after (it must stay flat: the body streams to the file).
# Everything runs under a temporary DRAVON_ROOT on 127.0.0.1 and is stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)
port=${BENCH_PORT:-18080}
duration=${BENCH_DURATION:-10s}

export DRAVON_WEB_UPLOAD_MAX=$((64 << 20))
source "$src/bench/bench_env.sh"
if [ -n "${BENCH_CONTROLLER:-}" ]; then
  echo "controller: $BENCH_CONTROLLER"
  $BENCH_CONTROLLER >"$root/var/log/controller.out" 2>&1 &
else
  echo "controller: bench_fake_controller"
  "$build/bench/bench_fake_controller" &
fi
pids+=($!)
sleep 1
scripts/web-server "$build" "127.0.0.1:$port" &
pids+=($!)
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
head -c 512 /dev/zero | tr '\0' 'x' >"$root/www/static.html"

json=${BENCH_JSON:-'{"control":{"cmd":"getswitch","uid":256}}'}
sdk_url="http://127.0.0.1:$port/sdk.cgi?json=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$json")"
echo "reply of sdk.cgi: $(curl -s "$sdk_url")"
sdk=$(rps "$sdk_url")
static=$(rps "http://127.0.0.1:$port/static.html")
echo "wrk -t2 -c8 -d$duration: sdk.cgi $sdk req/s, static file $static req/s, ratio $(awk -v a="$sdk" -v b="$static" 'BEGIN {printf "%.3f", a / b}')"

children() { pgrep -P "$(cat "$root/apache/httpd.pid")"; }
rss() { for p in $(children); do awk -v p="$p" '/VmRSS/ {printf "%s:%skB ", p, $2}' "/proc/$p/status"; done; }
head -c $((16 << 20)) /dev/urandom >"$root/image.bin"
echo "children RSS before upload: $(rss)"
time_total=$(curl -s -o /dev/null -w '%{time_total}' -F "image=@$root/image.bin" "http://127.0.0.1:$port/update.cgi")
echo "children RSS after upload:  $(rss)"
cmp -s "$root/image.bin" "$root/tmp/uImage" && echo "upload stored intact" || echo "upload NOT stored intact"
# The handler waits 1 s (memory purge) before it reads the body.
awk -v t="$time_total" 'BEGIN {printf "16 MiB upload: %.2f s in all, %.1f MiB/s without the 1 s pause\n", t, 16 / (t - 1)}'
