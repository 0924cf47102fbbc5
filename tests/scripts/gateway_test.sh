#!/usr/bin/env bash
# The main job, scripts/gateway, as a user meets it: with its port taken it stops at once naming the
# port; on a free port it starts, its own web server answers (its token, the pages, the API through
# Apache's user), a switched light leaves no error in the log, and a second gateway of the same
# checkout stops with a message while the first goes on serving. With the tunnel agent, a phone's
# side switches the light through a tunnel and the agent registers again after a lost control link.
# Usage: gateway_test.sh SOURCE_DIR BUILD_DIR. Exit 77 (skipped) while a gateway of this build runs.
set -euo pipefail
src=$1
export DRAVON_BUILD_DIR=$2
export no_proxy='*' NO_PROXY='*'
tmp=$(mktemp -d /tmp/dravon-gwtest-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do
    for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for f in "$tmp"/*.out; do
    [ -e "$f" ] && { echo "--- $f" >&2; tail -n 30 "$f" >&2; }
  done
  exit 1
}
# A free port below the ephemeral range, so other tests' outgoing connections cannot take it meanwhile.
free_port() {
  python3 -c '
import random, socket
for _ in range(200):
    port = random.randint(20000, 32000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break'
}

if ! flock -n "$DRAVON_BUILD_DIR/.gateway.lock" true 2>/dev/null && [ -e "$DRAVON_BUILD_DIR/.gateway.lock" ]; then
  echo "a scripts/gateway of this build is running ($(cat "$DRAVON_BUILD_DIR/.gateway.lock")): skipped"
  exit 77
fi

# 1. The port taken by another program: a non-zero exit and the line naming the port.
python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(120)' >"$tmp/listener.port" &
pids+=($!)
for _ in $(seq 50); do [ -s "$tmp/listener.port" ] && break; sleep 0.1; done
taken=$(cat "$tmp/listener.port")
rc=0
DRAVON_WEB_PORT=$taken timeout 30 "$src/scripts/gateway" >"$tmp/taken.out" 2>&1 || rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "with port $taken taken: exit $rc"
grep -q "port $taken .*in use.*DRAVON_WEB_PORT" "$tmp/taken.out" || fail "no line names port $taken"
echo "port taken: exit $rc, $(grep "port $taken" "$tmp/taken.out")"

# 2. A free port: the gateway starts and its own web server answers.
port=$(free_port)
DRAVON_WEB_PORT=$port "$src/scripts/gateway" >"$tmp/gateway.out" 2>&1 &
gw=$!
pids+=("$gw")
for _ in $(seq 1200); do
  grep -q '^Ctrl-C stops everything' "$tmp/gateway.out" && break
  kill -0 "$gw" 2>/dev/null || fail "the gateway ended while starting"
  sleep 0.1
done
root=$(sed -n 's/^The gateway runs under DRAVON_ROOT=//p' "$tmp/gateway.out")
[ -n "$root" ] && [ -d "$root" ] || fail "the gateway did not start within 120 s"
web=http://127.0.0.1:$port
token=$(cat "$root/www/gateway-token.txt")
[ "$(curl -sf "$web/gateway-token.txt")" = "$token" ] || fail "port $port does not answer the gateway's token"
curl -sf "$web/" | grep -q 'Dravon gateway' || fail "/ does not serve the index page"
curl -sf "$web/updatestatus.htm" | grep -q 'getupdatestatus' || fail "no update status page"
[ "$(curl -sf "$web/network.cgi?getupdatestatus=1")" = "(null)<br>getupdatestatus done" ] ||
  fail "network.cgi's getupdatestatus did not answer"

# The API through Apache's user: NVRAM through the platform, and a switched light.
export DRAVON_ROOT=$root DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/var/run/dbus/system_bus_socket
dbus-send --system --print-reply --dest=com.dravon-tech.www.platform /x com.DravonTech.platform.nvram.set \
  string:gwtest string:yes >/dev/null
[ "$(curl -sf "$web/network.cgi?getnvram=gwtest")" = "yes<br>getnvram done" ] || fail "getnvram through Apache"
logcat=$DRAVON_BUILD_DIR/platform/logdev/dravon-logcat
# The controller knows the simulated switches once it has asked the module for its nodes.
for _ in $(seq 100); do
  curl -sfG --data-urlencode 'json={"control":{"cmd":"getdevice","uid":0}}' "$web/sdk.cgi" | grep -q '"uid":258' && break
  sleep 0.1
done
since=$(date +%H:%M:%S.%6N)
reply=$(curl -sfG --data-urlencode 'json={"control":{"cmd":"switch","uid":258,"chid":0,"val":255}}' "$web/sdk.cgi")
[[ $reply == *'"respcode":100'* ]] || fail "switching the light through sdk.cgi: $reply"
# The light's report reaches app's event log.
seen=""
for _ in $(seq 100); do
  if dbus-send --system --print-reply --dest=com.dravon-tech.www.app /com/DravonTech/app \
    com.DravonTech.app.jsongeteventbyseq string:0 2>/dev/null | grep -q '\\"uid\\":258\|"uid":258'; then
    seen=1
    break
  fi
  sleep 0.1
done
[ -n "$seen" ] || fail "the switched light is not in app's event log"
sleep 0.5
errors=$("$logcat" -n 2000 | awk -v since="$since" '$1 >= since && $2 == "E"')
[ -z "$errors" ] || fail "error-level lines after switching the light:
$errors"

# The tunnel agent, when the stub has its rendezvous server: the printed velmor-peer client line
# reaches the API through a tunnel (type 1, direct TCP on 127.0.0.1) and switches the light; the
# stub's control link dropped (the stub ends and comes back on the same ports), velmorm2m registers
# again in its next 10 s pass.
if grep -q '^Remote access through a tunnel' "$tmp/gateway.out"; then
  phone_port=$(free_port)
  read -r -a phone < <(grep -m1 'velmor-peer client --sid' "$tmp/gateway.out" |
    sed "s/--map 18080:/--map $phone_port:/")
  "${phone[@]}" >"$tmp/phone.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do grep -q '^map ' "$tmp/phone.out" && break; sleep 0.1; done
  grep -qx 'map 0' "$tmp/phone.out" ||
    fail "velmor-peer client through the rendezvous server: $(grep -v '^\[' "$tmp/phone.out")"
  grep -q 'm_nP2PType= 1 ' "$root/tmp/velmorLog" || fail "velmorm2m logged no type-1 tunnel"
  phone_web=http://127.0.0.1:$phone_port
  reply=$(curl -sfG --data-urlencode 'json={"control":{"cmd":"switch","uid":258,"chid":0,"val":0}}' \
    "$phone_web/sdk.cgi")
  [[ $reply == *'"respcode":100'* ]] || fail "switching the light off through the tunnel: $reply"
  off=""
  for _ in $(seq 50); do
    curl -sfG --data-urlencode 'json={"control":{"cmd":"getswitch","uid":258}}' "$phone_web/sdk.cgi" >/dev/null
    sleep 0.2
    if curl -sfG --data-urlencode 'json={"control":{"cmd":"getdevice","uid":258}}' "$phone_web/sdk.cgi" |
      grep -q '"basicvalue":0,'; then
      off=1
      break
    fi
  done
  [ -n "$off" ] || fail "the light does not read back as off through the tunnel"
  echo "tunnel: the light switched off and read back through velmor-peer client --rendezvous"

  stub_pid=$(cat "$root/var/run/velmor-cloud-stub.pid")
  control_port=$(sed -n 's/^control_port=//p' "$root/etc/velmorm2m.conf")
  rendezvous_port=$(sed -n 's/^rendezvous_port=//p' "$root/etc/velmorm2m.conf")
  kill -TERM "$stub_pid"
  for _ in $(seq 50); do kill -0 "$stub_pid" 2>/dev/null || break; sleep 0.1; done
  python3 "$src/tests/tunnel/cloud-stub/velmor_cloud_stub.py" --listen "127.0.0.1:$control_port" \
    --rendezvous "127.0.0.1:$rendezvous_port" --rendezvous-cert "$root/etc/rdz.pem" \
    --rendezvous-key "$root/etc/rdz.key" --log "$tmp/stub-again.log" >"$tmp/stub-again.out" 2>&1 &
  pids+=($!)
  again=""
  for _ in $(seq 300); do
    grep -q 'recv cmd=100 ' "$tmp/stub-again.log" 2>/dev/null && again=1 && break
    sleep 0.1
  done
  [ -n "$again" ] || fail "velmorm2m did not register again after the control link dropped"
  grep -q '^\[OnReceiveMessage\] [12], host disconnect to wox server' "$root/tmp/velmorLog" ||
    fail "velmorm2m did not hear of the lost control link"
  echo "tunnel: velmorm2m registered again after the control link dropped"
else
  echo "tunnel: not checked, velmor-cloud-stub has no rendezvous server"
fi

# 3. A second gateway of the same checkout: it stops with its message; the first goes on serving.
rc=0
DRAVON_WEB_PORT=$(free_port) timeout 30 "$src/scripts/gateway" >"$tmp/second.out" 2>&1 || rc=$?
[ "$rc" != 0 ] && [ "$rc" != 124 ] || fail "the second gateway: exit $rc"
grep -q "another scripts/gateway .* is running (PID $gw, DRAVON_ROOT=$root" "$tmp/second.out" ||
  fail "the second gateway does not name the first: $(cat "$tmp/second.out")"
[ "$(curl -sf "$web/gateway-token.txt")" = "$token" ] || fail "the first gateway stopped serving"
kill -0 "$gw" 2>/dev/null || fail "the first gateway ended"

# Stopping it removes its root.
kill -TERM "$gw"
for _ in $(seq 200); do kill -0 "$gw" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gw" 2>/dev/null && fail "the gateway did not stop"
[ ! -e "$root" ] || fail "$root left behind"
echo "gateway: ok"
