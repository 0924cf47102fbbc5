#!/usr/bin/env bash
# Resident memory of dravon-sdk with a full network, run by hand:
#   bench/controller_memory.sh [BUILD_DIR]
# The daemon runs on a private bus against the simulated module with 231 listening switches (232
# device records with the controller's own); prints the daemon's VmRSS once its bring-up has
# recorded them, then, once the interview has typed them all, VmRSS and VmHWM and the time and size
# of a "getdevice" of everything over the bus.
# Everything runs under a temporary DRAVON_ROOT.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)

source "$src/bench/bench_env.sh"
for n in $(seq 2 232); do echo "node $n listening switch"; done >"$root/etc/zwave-sim.script"
"$build/platform/zwave-sim/zwave-sim" --link "$root/dev/ttyACM0" --script "$root/etc/zwave-sim.script" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$root/dev/ttyACM0" ] && break; sleep 0.1; done
"$build/controller/dravon-sdk" -u /dev/ttyACM0 -s /mnt/DravonData >/dev/null 2>&1 &
sdk=$!
pids+=($sdk)

ask() {
  dbus-send --system --print-reply=literal --reply-timeout=10000 --dest=com.dravon-tech.www.sdk /com/DravonTech/sdk \
    com.DravonTech.json.command.command "string:$1"
}
# Polls the devices of module 1 until PATTERN shows WANT times: wait_count PATTERN WANT POLLS PAUSE.
wait_count() {
  local n=0
  for _ in $(seq "$3"); do
    n=$(ask '{"control":{"cmd":"getdevice","uid":256}}' 2>/dev/null | grep -o "$1" | wc -l || true)
    [ "$n" -ge "$2" ] && break
    sleep "$4"
  done
  echo "$n"
}
count=$(wait_count '"code"' 232 300 0.1)
echo "devices listed by getdevice: $count (nodes 2 to 232 and the scene-status device)"
grep -E 'VmRSS' "/proc/$sdk/status" | sed 's/^/after the bring-up: /'
# The interview types every node, one after the other.
started=$(date +%s)
typed=$(wait_count '"functype":23' 231 1200 0.5)
echo "interviewed nodes: $typed, in $(($(date +%s) - started)) s"
start=$(date +%s%N)
size=$(ask '{"control":{"cmd":"getdevice","uid":0}}' | wc -c)
end=$(date +%s%N)
echo "getdevice of everything over the bus: $(((end - start) / 1000000)) ms (dbus-send included), $size bytes"
grep -E 'VmRSS|VmHWM' "/proc/$sdk/status"
