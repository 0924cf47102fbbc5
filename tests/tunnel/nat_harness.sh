#!/bin/sh
# Two sites behind NAT routers and an "internet" between them, in network namespaces, for the
# tunnel kit's hole-punching and relay tests.
#   nat_harness.sh check                 exit 77 with the reason when this machine cannot run it
#   nat_harness.sh up PREFIX [a-random] [b-random] [loss=N]
#   nat_harness.sh loss PREFIX N         sets the loss of running sites (0: none)
#   nat_harness.sh down PREFIX
#   nat_harness.sh gc                    removes what runs of dead test processes left behind
# Namespaces (all named PREFIX-...): inet holds 203.0.113.1 to .5 (the servers) on a bridge to both
# routers' WAN sides; ra (WAN 203.0.113.10, LAN 192.0.2.1) with host ha (192.0.2.2); rb (WAN
# 203.0.113.20, LAN 198.51.100.1) with host hb (198.51.100.2). Each router masquerades on its WAN
# side, keeping source ports where it can, or fully-random for a-random / b-random, and drops (never
# rejects) every new inbound connection on its WAN side in the input and the forward hooks: a reset
# from the router's own stack would end an early SYN of a simultaneous open. loss=N (or loss later)
# makes router A drop N in 100 packets it forwards in each direction, so the path between the sites
# loses N% each way (this kernel has no netem). PREFIX starts with vnt<pid>- of the process that
# owns it, which lets gc find leftovers.
set -eu

cmd=${1:-}
case "$cmd" in
check)
  [ "$(id -u)" = 0 ] || { echo "needs root to make network namespaces"; exit 77; }
  command -v ip >/dev/null 2>&1 || { echo "needs ip (iproute2)"; exit 77; }
  command -v nft >/dev/null 2>&1 || { echo "needs nft (nftables)"; exit 77; }
  ip netns list >/dev/null 2>&1 || { echo "ip netns does not work here"; exit 77; }
  exit 0
  ;;
gc)
  for ns in $(ip netns list | awk '{print $1}' | grep '^vnt[0-9]*-' || true); do
    pid=${ns#vnt}
    pid=${pid%%-*}
    [ -d "/proc/$pid" ] || ip netns del "$ns" 2>/dev/null || true
  done
  exit 0
  ;;
down)
  p=$2
  for n in ha hb ra rb inet; do ip netns del "$p-$n" 2>/dev/null || true; done
  exit 0
  ;;
up | loss) ;;
*)
  echo "usage: nat_harness.sh check | up PREFIX [a-random] [b-random] [loss=N] | loss PREFIX N | down PREFIX | gc" >&2
  exit 2
  ;;
esac

# set_loss PREFIX N: router A's packet loss in its own table, replaced on every call.
set_loss() {
  case "$2" in ''|*[!0-9]*) echo "loss must be a number" >&2; return 2 ;; esac
  ip netns exec "$1-ra" nft delete table inet loss 2>/dev/null || true
  [ "$2" = 0 ] && return 0
  ip netns exec "$1-ra" nft -f - <<RULES
table inet loss {
  chain forward {
    type filter hook forward priority filter; policy accept;
    numgen random mod 100 < $2 drop
  }
}
RULES
}

if [ "$cmd" = loss ]; then
  [ $# = 3 ] || { echo "usage: nat_harness.sh loss PREFIX N" >&2; exit 2; }
  set_loss "$2" "$3"
  exit $?
fi

p=$2
shift 2
a_random="" b_random="" loss=0
for opt in "$@"; do
  case "$opt" in
  a-random) a_random=" fully-random" ;;
  b-random) b_random=" fully-random" ;;
  loss=*) loss=${opt#loss=} ;;
  *) echo "unknown option $opt" >&2; exit 2 ;;
  esac
done
case "$loss" in ''|*[!0-9]*) echo "loss must be a number" >&2; exit 2 ;; esac

# A failed step leaves nothing behind.
trap 'status=$?; [ $status = 0 ] || "$0" down "$p"; exit $status' EXIT

for n in inet ra rb ha hb; do
  ip netns add "$p-$n"
  ip -n "$p-$n" link set lo up
done
ip -n "$p-inet" link add br0 type bridge
ip -n "$p-inet" link set br0 up
for a in 1 2 3 4 5; do ip -n "$p-inet" addr add "203.0.113.$a/24" dev br0; done

# site NAME WAN-ADDRESS LAN-NET (first three octets) MASQUERADE-FLAGS
site() {
  r="$p-r$1" h="$p-h$1"
  ip link add wan netns "$r" type veth peer name "p$1" netns "$p-inet"
  ip -n "$p-inet" link set "p$1" master br0 up
  ip -n "$r" addr add "$2/24" dev wan
  ip -n "$r" link set wan up
  ip link add lan netns "$r" type veth peer name eth0 netns "$h"
  ip -n "$r" addr add "$3.1/24" dev lan
  ip -n "$r" link set lan up
  ip -n "$h" addr add "$3.2/24" dev eth0
  ip -n "$h" link set eth0 up
  ip -n "$h" route add default via "$3.1"
  ip netns exec "$r" sysctl -qw net.ipv4.ip_forward=1
  ip netns exec "$r" nft -f - <<RULES
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade$4
  }
}
table inet guard {
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "wan" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy accept;
    iifname "wan" ct state new drop
  }
}
RULES
}
site a 203.0.113.10 192.0.2 "$a_random"
site b 203.0.113.20 198.51.100 "$b_random"
set_loss "$p" "$loss"
