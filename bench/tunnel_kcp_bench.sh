#!/usr/bin/env bash
# Benchmark of the KCP transport, run by hand as root (build with -DDRAVON_BUILD_BENCH=ON, and the
# go-kcp-peer fixture: ctest -R go_kcp_peer_build):
#   bench/tunnel_kcp_bench.sh [BUILD_DIR]
# Two network namespaces joined by a veth pair, first without loss, then dropping 5% of the
# packets arriving at each side (nftables, on input: a drop on output fails the sender's sendto). For each: 10 MB one way and 1 KiB request-reply round
# trips (median, p99) for our pair (velmor-peer kcp at both ends; round trips from
# bench_tunnel_kcp's KCPClient against velmor-peer kcp --echo), a Go KCP pair (go-kcp-peer on the
# library's own session at both ends, same settings; its file frames carry 1364 bytes, so that each
# message is one segment) and kernel TCP (a plain socket copy); ratios against TCP.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
peer=$build/tests/tunnel/peer/velmor-peer
go_peer=$build/tests/tunnel/go-kcp-peer
helper=$build/bench/bench_tunnel_kcp
bytes=$((10 * 1000 * 1000))
trips=${BENCH_TRIPS:-2000}
for p in "$peer" "$go_peer" "$helper"; do [ -x "$p" ] || { echo "missing $p" >&2; exit 1; }; done

netns_tag=kcpb netns_net=10.202.0
source bench/netns_pair.sh
head -c "$bytes" /dev/urandom >"$tmp/file"

A=10.202.0.1
B=10.202.0.2
stop_all() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  pids=()
}

one_way_ours() {
  ip netns exec "$b" "$peer" kcp --local $B:5000 --peer $A:5000 --out "$tmp/out" >"$tmp/ours.out" 2>&1 &
  pids+=($!)
  sleep 0.3
  local start; start=$(now)
  ip netns exec "$a" "$peer" kcp --local $A:5000 --peer $B:5000 --send-file "$tmp/file" >/dev/null 2>&1 &
  pids+=($!)
  mbps "$start" "$(wait_line "$tmp/ours.out" "received $bytes")"
  stop_all
}
one_way_go() {
  ip netns exec "$b" "$go_peer" listen -session -sink $B:5001 >"$tmp/go.out" 2>&1 &
  pids+=($!)
  sleep 0.3
  local start; start=$(now)
  ip netns exec "$a" "$go_peer" dial -session -oneway -file "$tmp/file" -chunk 1364 $B:5001 >/dev/null 2>&1 &
  pids+=($!)
  mbps "$start" "$(wait_line "$tmp/go.out" "received $bytes")"
  stop_all
}
one_way_tcp() {
  ip netns exec "$b" "$helper" tcp-sink 5002 >"$tmp/tcp.out" 2>&1 &
  pids+=($!)
  sleep 0.3
  local start; start=$(now)
  ip netns exec "$a" "$helper" tcp-send $B:5002 "$bytes" &
  pids+=($!)
  mbps "$start" "$(wait_line "$tmp/tcp.out" "received $bytes")"
  stop_all
}
rr_ours() {
  ip netns exec "$b" "$peer" kcp --local $B:5003 --peer $A:5003 --echo >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
  ip netns exec "$a" "$helper" rr $A:5003 $B:5003 "$trips" 1024 | awk '/^rtt/ {print $2, $3}'
  stop_all
}
rr_go() {
  ip netns exec "$b" "$go_peer" listen -session $B:5004 >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
  ip netns exec "$a" "$go_peer" dial -session -rr "$trips" -size 1024 $B:5004 | awk '/^rtt/ {print $2, $3}'
  stop_all
}
rr_tcp() {
  ip netns exec "$b" "$helper" tcp-echo 5005 >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
  ip netns exec "$a" "$helper" tcp-rr $B:5005 "$trips" 1024 | awk '{print $2, $3}'
  stop_all
}

for loss in 0 5; do
  make_pair "$loss"
  ours=$(one_way_ours); go=$(one_way_go); tcp=$(one_way_tcp)
  read -r ours_med ours_p99 <<<"$(rr_ours)"
  read -r go_med go_p99 <<<"$(rr_go)"
  read -r tcp_med tcp_p99 <<<"$(rr_tcp)"
  echo "== loss ${loss}% each way: 10 MB one way (MB/s), $trips round trips of 1 KiB (median / p99 us)"
  printf '%-6s %8s MB/s   rtt %7s / %7s\n' ours "$ours" "$ours_med" "$ours_p99" go "$go" "$go_med" "$go_p99" tcp "$tcp" "$tcp_med" "$tcp_p99"
  awk -v o="$ours" -v g="$go" -v t="$tcp" -v om="$ours_med" -v gm="$go_med" -v tm="$tcp_med" 'BEGIN {
    printf "throughput ours/go %.2f ours/tcp %.2f go/tcp %.2f; median rtt ours/go %.2f ours/tcp %.2f go/tcp %.2f\n",
      o / g, o / t, g / t, om / gm, om / tm, gm / tm }'
done
