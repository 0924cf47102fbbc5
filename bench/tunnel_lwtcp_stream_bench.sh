#!/usr/bin/env bash
# Benchmark of the reduced-TCP transport, run by hand as root (the velmor-peer of a normal build):
#   bench/tunnel_lwtcp_stream_bench.sh [BUILD_DIR] [MEGABYTES]
# 100 MB (or MEGABYTES) one way between two velmor-peer lwtcp, then the same through kernel TCP
# (socat), on 127.0.0.1 and between two network namespaces joined by a veth pair that drop 1% and
# 5% of the packets arriving at each side (nftables on input). Prints MB/s, the ratio ours/kernel
# and the CPU seconds of both ends together per 100 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
mb=${2:-100}
peer=$build/tests/tunnel/peer/velmor-peer
[ -x "$peer" ] || { echo "missing $peer" >&2; exit 1; }
bytes=$((mb * 1024 * 1024))
hz=$(getconf CLK_TCK)

netns_tag=lwtb netns_net=10.203.0
source bench/netns_pair.sh
head -c "$bytes" /dev/urandom >"$tmp/file"

cpu_of() { # pid: user + system seconds so far
  awk -v hz="$hz" '{ sub(/^.*\) /, ""); print ($12 + $13) / hz }' "/proc/$1/stat"
}
per100() { awk -v c="$1" -v mb="$mb" 'BEGIN {printf "%.2f", c * 100 / mb}'; }

# Becomes `$@` in namespace $1 ("" for none): run in the background, $! is the command's own pid.
in_ns() { local ns=$1; shift; if [ -n "$ns" ]; then exec ip netns exec "$ns" "$@"; else exec "$@"; fi; }

ours() { # ns_a ns_b addr_a addr_b
  in_ns "$2" "$peer" lwtcp --role listen --local "$4:5100" --peer "$3:5102" --out /dev/null >"$tmp/recv.out" 2>&1 &
  local rpid=$!
  pids+=($rpid)
  sleep 0.3
  local start; start=$(now)
  in_ns "$1" "$peer" lwtcp --role connect --local "$3:5102" --peer "$4:5100" --send-file "$tmp/file" >/dev/null 2>&1 &
  local spid=$!
  pids+=($spid)
  local end; end=$(wait_line "$tmp/recv.out" "received $bytes" 600)
  local cpu; cpu=$(awk -v x="$(cpu_of $rpid)" -v y="$(cpu_of $spid)" 'BEGIN {print x + y}')
  kill "$rpid" "$spid" 2>/dev/null || true
  wait 2>/dev/null || true
  pids=()
  echo "$(mbps "$start" "$end") $(per100 "$cpu")"
}

kernel() { # ns_a ns_b addr_a addr_b
  in_ns "$2" /usr/bin/time -f "%U %S" -o "$tmp/recv.time" socat -u TCP-LISTEN:5101,reuseaddr OPEN:/dev/null &
  local rpid=$!
  sleep 0.3
  local start; start=$(now)
  in_ns "$1" /usr/bin/time -f "%U %S" -o "$tmp/send.time" socat -u "OPEN:$tmp/file" "TCP:$4:5101" &
  local spid=$!
  wait "$rpid"
  local end; end=$(now)
  wait "$spid"
  local cpu; cpu=$(cat "$tmp/recv.time" "$tmp/send.time" | awk '{s += $1 + $2} END {print s}')
  echo "$(mbps "$start" "$end") $(per100 "$cpu")"
}

report() { # label, ours line, kernel line
  read -r om oc <<<"$2"
  read -r km kc <<<"$3"
  printf '%-22s ours %8s MB/s %6s CPU s/100MB   kernel %8s MB/s %6s CPU s/100MB   throughput ours/kernel %s\n' \
    "$1" "$om" "$oc" "$km" "$kc" "$(awk -v o="$om" -v k="$km" 'BEGIN {printf "%.3f", o / k}')"
}

echo "$mb MB one way"
report "127.0.0.1" "$(ours "" "" 127.0.0.1 127.0.0.1)" "$(kernel "" "" 127.0.0.1 127.0.0.1)"
for loss in 1 5; do
  make_pair "$loss"
  report "namespaces, $loss% loss" "$(ours "$a" "$b" 10.203.0.1 10.203.0.2)" "$(kernel "$a" "$b" 10.203.0.1 10.203.0.2)"
done
