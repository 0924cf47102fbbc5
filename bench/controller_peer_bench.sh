#!/usr/bin/env bash
# The controller core and the zwave-js 15 driver side by side against the same zwave-js peer network
# (tests/support/zwave-peer/network.cjs), run by hand after the tests installed the peer:
#   bench/controller_peer_bench.sh [BUILD_DIR] [COMMANDS]
# Needs a build with -DDRAVON_BUILD_BENCH=ON. Each side gets a peer of its own on 127.0.0.1,
# bridged to a pseudo-terminal by socat.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(cd "${1:-$src/build}" && pwd)
rounds=${2:-200}
tools=${ZWAVE_PEER_TOOLS:-$src/tests/support/zwave-peer}
modules=$build/zwave-peer/node_modules
node=$build/zwave-peer/node  # the Node.js release the peer's lock names

"$build/bench/bench_controller_peer" "$rounds"

tmp=$(mktemp -d /tmp/zwave-js-bench-XXXXXX)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
NODE_PATH=$modules "$node" "$tools/zwave-peer.cjs" --port "$port" --config "$tools/network.cjs" \
  >"$tmp/peer.out" 2>&1 &
pids+=($!)
for _ in $(seq 600); do grep -q ready "$tmp/peer.out" && break; sleep 0.1; done
# socat connects before it makes the link: a link stands for a working bridge.
for _ in $(seq 50); do
  socat TCP:127.0.0.1:"$port",nodelay PTY,link="$tmp/tty",raw,echo=0 &
  pids+=($!)
  sleep 0.3
  [ -e "$tmp/tty" ] && break
done
NODE_PATH=$modules "$node" "$src/bench/zwave_js_driver_bench.cjs" "$tmp/tty" "$rounds"
