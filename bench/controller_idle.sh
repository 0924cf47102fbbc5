#!/usr/bin/env bash
# Idle cost of dravon-sdk, run by hand:
#   bench/controller_idle.sh [BUILD_DIR] [SECONDS]
# The daemon runs on a private bus against the simulated module with two listening switches; once
# its bring-up and interview are over, prints over SECONDS (default 60) its CPU time as a share of
# one core and its threads' wake-ups per second (voluntary and involuntary context switches of all
# its threads, from /proc).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)
seconds=${2:-60}

source "$src/bench/bench_env.sh"
printf 'node 2 listening switch\nnode 3 listening switch\n' >"$root/etc/zwave-sim.script"
"$build/platform/zwave-sim/zwave-sim" --link "$root/dev/ttyACM0" --script "$root/etc/zwave-sim.script" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$root/dev/ttyACM0" ] && break; sleep 0.1; done
"$build/controller/dravon-sdk" -u /dev/ttyACM0 -s /mnt/DravonData >/dev/null 2>&1 &
sdk=$!
pids+=($sdk)
sleep 30  # bring-up and interview

# CPU ticks (user + system) of the process and the context switches of all its threads.
cpu() { awk '{print $14 + $15}' "/proc/$sdk/stat"; }
switches() { cat /proc/$sdk/task/*/status | awk '/ctxt_switches/ {n += $2} END {print n}'; }
hz=$(getconf CLK_TCK)
c0=$(cpu) s0=$(switches) t0=$(date +%s.%N)
sleep "$seconds"
c1=$(cpu) s1=$(switches) t1=$(date +%s.%N)
awk -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v t0="$t0" -v t1="$t1" -v hz="$hz" -v n="$(ls /proc/$sdk/task | wc -l)" \
  'BEGIN {t = t1 - t0; printf "dravon-sdk idle over %.0f s: CPU %.2f %% of a core, %.1f wake-ups/s (%d threads)\n", t, 100 * c / hz / t, s / t, n}'
