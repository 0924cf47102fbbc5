#!/usr/bin/env bash
# The main job under a flood of switch sets: scripts/gateway (pty simulator) in a network namespace
# of its own, wrk -t2 -c30 on sdk.cgi's switch set, then how long the automation daemon takes to
# answer "jsongetall" (throughout and after), when the radio is idle again (the simulator reads
# nothing for 2 s), and the resident memory of dravon-sdk, app and dbus-daemon before, at the end
# of the flood and SETTLE seconds later; ROUNDS floods one after the other show whether what grew
# stays bounded. Run by hand, as root, on a built tree.
# Usage: bench/flood_bench.sh [BUILD_DIR] [DURATION=30s] [SETTLE=300] [ROUNDS=1]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(readlink -f "${1:-$src/build}")
duration=${2:-30s}
settle=${3:-300}
rounds=${4:-1}
ns=dravon-flood-$$
out=$(mktemp /tmp/dravon-flood-XXXXXX)
url='http://127.0.0.1:8080/sdk.cgi?json=%7B%22control%22%3A%7B%22cmd%22%3A%22switch%22%2C%22uid%22%3A258%2C%22chid%22%3A0%2C%22val%22%3A255%7D%7D'

ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" env DRAVON_BUILD_DIR="$build" setsid "$src/scripts/gateway" >"$out" 2>&1 &
gateway=$!
cleanup() {
  kill -TERM "$gateway" 2>/dev/null || true
  wait "$gateway" 2>/dev/null || true
  ip netns delete "$ns" 2>/dev/null || true
  rm -f "$out"
}
trap cleanup EXIT
for _ in $(seq 300); do grep -q 'The gateway runs' "$out" && break; sleep 1; done
root=$(sed -n 's/^The gateway runs under DRAVON_ROOT=//p' "$out")
[ -n "$root" ] || { cat "$out"; exit 1; }
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/var/run/dbus/system_bus_socket

pid_of() { for p in $(ip netns pids "$ns"); do [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$1" ] && echo "$p" && return; done; }
rss() { for name in dravon-sdk app dbus-daemon; do
  printf '%s %s kB  ' "$name" "$(awk '/VmRSS/ {print $2}' "/proc/$(pid_of "$name")/status")"; done; echo; }
# Seconds one "jsongetall" of app takes (10 s at most).
ask_app() {
  local t0 t1
  t0=$(date +%s.%N)
  dbus-send --system --print-reply --reply-timeout=10000 --dest=com.dravon-tech.www.app /com/DravonTech/app \
    com.DravonTech.app.jsongetall string:x >/dev/null 2>&1 || echo "  (no answer)" >&2
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.2f\n", b - a}'
}
radio_reads() { awk '/^rchar/ {print $2}' "/proc/$(pid_of zwave-sim)/io"; }

sleep 5
echo "before:      $(rss)"
for round in $(seq "$rounds"); do
[ "$rounds" = 1 ] || echo "round $round"
probe=$(mktemp /tmp/dravon-flood-probe-XXXXXX)
(while :; do ask_app >>"$probe"; sleep 0.5; done) &
prober=$!
ip netns exec "$ns" wrk -t2 -c30 -d"$duration" "$url" | sed -n 's/^Requests\/sec: */wrk: requests\/s /p; /requests in/p; /Non-2xx/p'
end=$(date +%s.%N)
echo "flood end:   $(rss)"
# The radio is idle once the simulator read nothing for 2 s.
last=$(radio_reads)
quiet_since=$(date +%s.%N)
while :; do
  sleep 0.5
  now=$(radio_reads)
  if [ "$now" != "$last" ]; then last=$now; quiet_since=$(date +%s.%N); fi
  awk -v q="$quiet_since" -v n="$(date +%s.%N)" 'BEGIN {exit !(n - q >= 2)}' && break
done
awk -v e="$end" -v q="$quiet_since" 'BEGIN {printf "radio idle %.1f s after the flood ended\n", (q > e ? q - e : 0)}'
kill "$prober"; wait "$prober" 2>/dev/null || true
echo "app's jsongetall during and after the flood: $(wc -l <"$probe") asked, longest $(sort -n "$probe" | tail -1) s"
echo "app answers again after the flood: $(ask_app) s"
rm -f "$probe"
sleep "$settle"
echo "+${settle}s:       $(rss)"
done
