# Sourced by the stream benchmarks run as root, with $netns_tag (a short name) and $netns_net (the
# first three parts of an IPv4 /24) set: $tmp, a temporary folder; $a and $b, the names of two
# network namespaces that make_pair joins by a veth pair ($netns_net.1 in $a, .2 in $b); `pids`,
# what runs in the background. All of it is stopped and removed on exit.
tmp=$(mktemp -d "/tmp/$netns_tag-bench-XXXXXX")
a=$netns_tag-$$-a
b=$netns_tag-$$-b
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# The two namespaces afresh, each side dropping LOSS percent of the packets arriving on the veth
# (nftables, on input: a drop on output fails the sender's sendto).
make_pair() { # loss percent
  ip netns del "$a" 2>/dev/null || true
  ip netns del "$b" 2>/dev/null || true
  ip netns add "$a"
  ip netns add "$b"
  ip link add veth0 netns "$a" type veth peer name veth0 netns "$b"
  for side in "$a:$netns_net.1" "$b:$netns_net.2"; do
    ns=${side%%:*}
    ip -n "$ns" addr add "${side#*:}/24" dev veth0
    ip -n "$ns" link set veth0 up
    ip -n "$ns" link set lo up
    if [ "$1" -gt 0 ]; then
      printf 'table inet loss {\n chain in {\n  type filter hook input priority 0; policy accept;\n  iifname "veth0" numgen random mod 100 < %d drop\n }\n}\n' "$1" |
        ip netns exec "$ns" nft -f -
    fi
  done
}

now() { date +%s.%N; }
# Waits for a line in a file, up to SECONDS (default 300); prints the time it appeared, or the
# file and exits 1.
wait_line() { # file, text[, seconds]
  for _ in $(seq $((${3:-300} * 200))); do grep -q "$2" "$1" 2>/dev/null && { now; return; }; sleep 0.005; done
  echo "timed out waiting for '$2' in $1" >&2
  cat "$1" >&2
  exit 1
}
# MB/s of $bytes between two times.
mbps() { awk -v s="$1" -v e="$2" -v n="$bytes" 'BEGIN {printf "%.1f", n / (e - s) / 1e6}'; }
