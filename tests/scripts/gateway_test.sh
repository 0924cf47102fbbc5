#!/usr/bin/env bash
# The main job, scripts/gateway, as a user meets it: with its port taken it stops at once naming the
# port; typed into a terminal with a free port it starts, its own web server answers (its token, the
# pages, the API through Apache's user), no other user can create entries in its folders, a switched
# light leaves no error in the log, and a second gateway of the same checkout stops with a message
# while the first goes on serving. With the tunnel agent, a phone's side switches the light through a
# tunnel and the agent registers again after a lost control link. The README's examples and the
# lines the gateway prints to try run as written and answer. The README's firmware upload through
# update.cgi ends in a recorded reboot, after which every program answers again and the flash keeps
# the image. Closing the terminal stops everything: no process of its root is left, the root goes.
# Usage: gateway_test.sh SOURCE_DIR BUILD_DIR. Exit 77 (skipped) while a gateway of this build runs.
set -euo pipefail
src=$1
export DRAVON_BUILD_DIR=$2
export no_proxy='*' NO_PROXY='*'
tmp=$(mktemp -d /tmp/dravon-gwtest-XXXXXX)
pids=()
gw=""
cleanup() {
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}" $gw; do
    for _ in $(seq 300); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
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

# example SECTION N: runs the README's Nth example of that section as written, line after line as
# pasted into a terminal (on the test's port, dbus-monitor ended after 3 s), with the two variables the gateway prints exported, from a folder
# whose build/ is the build folder; its output in $tmp/example.out.
mkdir -p "$tmp/top"
ln -s "$DRAVON_BUILD_DIR" "$tmp/top/build"
example() {
  python3 "$src/tests/scripts/readme_block.py" "$src/README.md" "$1" "$2" |
    sed -e "s/127\.0\.0\.1:8080/127.0.0.1:$port/g" \
      -e 's/^dbus-monitor \(.*\)$/timeout 3 dbus-monitor \1 || [ $? = 124 ]/' >"$tmp/example.sh"
  (cd "$tmp/top" && DRAVON_ROOT=$root timeout 120 bash "$tmp/example.sh") >"$tmp/example.out" 2>&1 ||
    fail "the README's example $2 of \"$1\" failed: $(cat "$tmp/example.sh")
$(tail -n 20 "$tmp/example.out")"
}

# root_pids NAME: the processes of the gateway's root with that program name.
root_pids() {
  local p
  for p in $(pgrep -x "$1"); do
    grep -qsxzF "DRAVON_ROOT=$root" "/proc/$p/environ" && echo "$p"
  done
  return 0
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

# 2. A free port, typed into a terminal: the gateway starts and its own web server answers.
port=$(free_port)
python3 "$src/tests/scripts/in_terminal.py" "$tmp/gateway.out" "cd $src && DRAVON_WEB_PORT=$port scripts/gateway" \
  >"$tmp/terminal.pid" &
terminal=$!
pids+=("$terminal")
for _ in $(seq 1200); do
  grep -q '^Ctrl-C ' "$tmp/gateway.out" 2>/dev/null && break
  kill -0 "$terminal" 2>/dev/null || fail "the terminal ended while the gateway started"
  sleep 0.1
done
root=$(sed -n 's/^The gateway runs under DRAVON_ROOT=//p' "$tmp/gateway.out")
[ -n "$root" ] && [ -d "$root" ] || fail "the gateway did not start within 120 s"
gw=$(sed -n 's/^PID \([0-9]*\), DRAVON_ROOT=.*/\1/p' "$DRAVON_BUILD_DIR/.gateway.lock")
web=http://127.0.0.1:$port
token=$(cat "$root/www/gateway-token.txt")
[ "$(curl -sf "$web/gateway-token.txt")" = "$token" ] || fail "port $port does not answer the gateway's token"
curl -sf "$web/" | grep -q 'Dravon gateway' || fail "/ does not serve the index page"
curl -sf "$web/updatestatus.htm" | grep -q 'getupdatestatus' || fail "no update status page"
[ "$(curl -sf "$web/network.cgi?getupdatestatus=1")" = "(null)<br>getupdatestatus done" ] ||
  fail "network.cgi's getupdatestatus did not answer"

# No other user can create an entry in any folder of the root (a planted link or FIFO would be
# written or opened by root).
if [ "$(id -u)" = 0 ] && id nobody >/dev/null 2>&1; then
  while IFS= read -r dir; do
    if setpriv --reuid=nobody --regid="$(id -gn nobody)" --clear-groups sh -c ': >"$1/planted"' sh "$dir" 2>/dev/null; then
      fail "user nobody created an entry in $dir ($(stat -c '%U:%G %a' "$dir"))"
    fi
  done < <(find "$root" -type d)
  echo "folders: user nobody creates no entry in any of $(find "$root" -type d | wc -l)"
else
  echo "folders: not checked, needs root and the user nobody"
fi

# The API through Apache's user: NVRAM through the platform, and a switched light.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/var/run/dbus/system_bus_socket
dbus-send --system --print-reply --dest=com.dravon-tech.www.platform /x com.DravonTech.platform.nvram.set \
  string:gwtest string:yes >/dev/null
[ "$(curl -sf "$web/network.cgi?getnvram=gwtest")" = "yes<br>getnvram done" ] || fail "getnvram through Apache"
logcat() { DRAVON_ROOT=$root "$DRAVON_BUILD_DIR/platform/logdev/dravon-logcat" "$@"; }
# The controller knows the simulated switches once it has asked the module for its nodes, and has
# interviewed both (their maker and product are in its table: no error lines of theirs).
interviewed=""
for _ in $(seq 300); do
  if [ "$(logcat -n 20000 | grep -c 'AddnewNodeProcess end')" -ge 2 ]; then
    interviewed=1
    break
  fi
  sleep 0.1
done
[ -n "$interviewed" ] || fail "the interview of the two simulated switches did not end within 30 s"
curl -sfG --data-urlencode 'json={"control":{"cmd":"getdevice","uid":259}}' "$web/sdk.cgi" |
  grep -q '"name":"Smart switch' || fail "the simulated switch is not the product its maker's data names"
errors=$(logcat -n 20000 | awk '$2 == "E" && $3 ~ /^(DEVICE|dravonsdk)$/')
[ -z "$errors" ] || fail "error-level lines of the controller while it interviewed the simulated switches:
$errors"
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
errors=$(logcat -n 2000 | awk -v since="$since" '$1 >= since && $2 == "E"')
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

# 4. The README's examples, as written, with the gateway running: the controller daemon, the
# macro and its event, the HTTP API, the P2P tunnel server stand-in, the watchdog.
example "The controller daemon on the bus" 1
grep -q '"respcode":100' "$tmp/example.out" || fail "the README's switch line: $(cat "$tmp/example.out")"
example "The controller daemon on the bus" 2
grep -q 'int32 [01]' "$tmp/example.out" || fail "the README's macro line: $(cat "$tmp/example.out")"
example "The controller daemon on the bus" 3
example "The local HTTP API" 1
grep -q '"respcode":100' "$tmp/example.out" && grep -q 'jsongetupdate done' "$tmp/example.out" ||
  fail "the README's HTTP examples: $(cat "$tmp/example.out")"
example "The vendor P2P tunnel server" 1
for result in 0 -888 -777; do
  grep -qx "result $result" "$tmp/example.out" || fail "the README's P2P example gave no \"result $result\""
done
example "The watchdog" 1
grep -q 'dravon-sdk -u /dev/ttyACM0' "$tmp/example.out" && grep -q '_dravon-sdk_Crash.txt$' "$tmp/example.out" ||
  fail "the README's watchdog example shows no restart or no crash log: $(cat "$tmp/example.out")"
echo "README examples: controller, macro, HTTP API, P2P tunnel server and watchdog run as written"

# The lines the gateway prints to try, run as printed in another terminal (dbus-monitor ended after
# 3 s): each answers.
sed -n '/^Try, in another terminal:/,/^$/s/^  //p' "$tmp/gateway.out" |
  sed 's/^dbus-monitor /timeout 3 dbus-monitor /' >"$tmp/printed.sh"
(cd "$tmp/top" && timeout 120 bash "$tmp/printed.sh") >"$tmp/printed.out" 2>&1 || true
for answer in 'string "world"' 'string "KVQB"' '"respcode":100' '"uid":259' 'jsongetupdate done' 'dravonsdk'; do
  grep -qF "$answer" "$tmp/printed.out" || fail "the printed lines to try gave no $answer: $(cat "$tmp/printed.out")"
done
grep -q '_dravon-sdk_Crash.txt$' "$tmp/printed.out" || fail "the printed watchdog line shows no crash log"
echo "printed lines: all $(grep -c . "$tmp/printed.sh") run and answer"

# 5. The README's firmware upload: a test image for the board's model made with mkimage, uploaded
# through update.cgi. The updater writes it to both kernel slots and records the reboot; the
# gateway restarts the board's programs: each answers again, NVRAM and the flash keep their data.
sdk_before=$(root_pids dravon-sdk)
example "The local HTTP API" 2
grep -q 'updatestatus.htm' "$tmp/example.out" || fail "the upload's reply does not lead to the status page"
for _ in $(seq 600); do
  grep -q '^restarted: ' "$tmp/gateway.out" && break
  sleep 0.1
done
grep -qx reboot "$root/var/log/board.log" || fail "the updater recorded no reboot: $(cat "$root/var/log/board.log")"
grep -q '^restarted: ' "$tmp/gateway.out" || fail "the gateway's programs were not restarted after the reboot"
[ "$(root_pids dravon-sdk)" != "$sdk_before" ] || fail "dravon-sdk is the one from before the reboot"
for name in platform sdk app sysguard; do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:com.dravon-tech.www.$name" | grep -q 'boolean true' ||
    fail "com.dravon-tech.www.$name is not on the bus after the reboot"
done
[ "$(curl -sf "$web/network.cgi?getnvram=gwtest")" = "yes<br>getnvram done" ] || fail "NVRAM lost with the reboot"
answered=""
for _ in $(seq 100); do
  curl -sfG --data-urlencode 'json={"control":{"cmd":"getdevice","uid":0}}' "$web/sdk.cgi" | grep -q '"uid":258' &&
    answered=1 && break
  sleep 0.1
done
[ -n "$answered" ] || fail "dravon-sdk does not know the switches after the reboot"
dbus-send --system --print-reply --dest=com.dravon-tech.www.app /com/DravonTech/app \
  com.DravonTech.app.jsongeteventbyseq string:0 >/dev/null || fail "app does not answer after the reboot"
if [ -e "$root/etc/velmorm2m.conf" ]; then
  [ -n "$(root_pids velmorm2m)" ] || fail "velmorm2m does not run after the reboot"
fi
# Both kernel slots of the flash hold the same image: the model's magic, and data whose CRC-32 is
# the header's.
python3 -c '
import struct, sys, zlib
flash = open(sys.argv[1], "rb").read()
slots = [flash[o:o + 64 + struct.unpack(">I", flash[o + 12:o + 16])[0]] for o in (0x490000, 0xA40000)]
ok = slots[0] == slots[1] and slots[0][:4] == bytes([0x35, 0x16, 0x24, 0x91])
ok = ok and zlib.crc32(slots[0][64:]) == struct.unpack(">I", slots[0][24:28])[0] and len(slots[0]) > 3 << 20
sys.exit(0 if ok else 1)' "$root/dev/mtd0" || fail "the flash does not hold the image in both kernel slots"
echo "update: the uploaded image is in both slots; after the recorded reboot every program answers again"

# 5. Closing the terminal (a hang-up) stops everything: no process of the root is left, the root goes.
kill -USR1 "$terminal"
for _ in $(seq 300); do kill -0 "$gw" 2>/dev/null || break; sleep 0.1; done
kill -0 "$gw" 2>/dev/null && fail "the gateway did not stop when its terminal closed"
left=""
for _ in $(seq 100); do
  left=$(env -u DRAVON_ROOT python3 -c '
import os, sys
mark = b"DRAVON_ROOT=" + sys.argv[1].encode()
for pid in filter(str.isdigit, os.listdir("/proc")):
    try:
        if mark in open("/proc/%s/environ" % pid, "rb").read().split(b"\0"):
            print(pid, open("/proc/%s/cmdline" % pid, "rb").read().replace(b"\0", b" ").decode(errors="replace"))
    except OSError:
        pass' "$root")
  [ -z "$left" ] && break
  sleep 0.1
done
[ -z "$left" ] || fail "processes of $root left after the terminal closed:
$left"
[ ! -e "$root" ] || fail "$root left behind after the terminal closed"
! grep -q 'Killed' "$tmp/gateway.out" || fail "the terminal shows a \"Killed\" line"
echo "gateway: ok"
