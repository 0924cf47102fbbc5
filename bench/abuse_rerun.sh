#!/usr/bin/env bash
# The main job under a local attacker: scripts/gateway in a network namespace of its own (web
# server on 127.0.0.1:8080, the tunnel agent's request service on 9001), then, as uid nobody and
# through the HTTP API, each abuse in turn, with figures: oversized NVRAM settings, oversized scene
# merges, 1 MB commands to sdk.cgi from 48 clients, slow header and body senders, 500 idle
# connections to 9001, a foreign Host header, links and a FIFO planted in var/log, a decoy named
# app. The resident memory of every daemon is taken at the start and after each attack; the last
# lines say which attacks held. Run by hand, as root, from any folder.
# Usage: bench/abuse_rerun.sh [BUILD_DIR]     (BENCH_JOBS: build jobs, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD
build=$(readlink -f "${1:-$src/build}")
jobs=${BENCH_JOBS:-3}
clients=$src/bench/abuse_clients.py
# The system's interpreter: one found through root's PATH may not be open to the attacker.
py=/usr/bin/python3
port=8080
cmd_port=9001
uid_attacker=nobody

[ "$(id -u)" = 0 ] || { echo "bench/abuse_rerun.sh: run as root (the main job runs as root; the attacks as $uid_attacker)" >&2; exit 2; }
command -v setpriv >/dev/null || { echo "bench/abuse_rerun.sh: setpriv (util-linux) is missing" >&2; exit 2; }

# The whole tree, so that the main job's own build has nothing left to do.
echo "== build ($build, -j$jobs)"
if [ ! -f "$build/CMakeCache.txt" ]; then cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null; fi
cmake --build "$build" -j"$jobs" >"$build/abuse-build.log" 2>&1 || { tail -n 30 "$build/abuse-build.log"; exit 1; }

work=$(mktemp -d /tmp/abuse-rerun-XXXXXX)
chmod 755 "$work"
cd "$work"
ns=abuse-rerun-$$
gateway=""
root=""
helpers=()
verdicts=()

cleanup() {
  trap - EXIT INT TERM
  for p in "${helpers[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  if [ -n "$gateway" ]; then
    kill -TERM "$gateway" 2>/dev/null || true
    for _ in $(seq 600); do kill -0 "$gateway" 2>/dev/null || break; sleep 0.1; done
  fi
  # Whatever is left in the namespace (the attacker's processes, anything the main job missed).
  if ip netns pids "$ns" >/dev/null 2>&1; then
    for p in $(ip netns pids "$ns"); do kill -KILL "$p" 2>/dev/null || true; done
    sleep 0.5
    ip netns delete "$ns" 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  # The main job removes its root when it stops; not when it was killed.
  if [ -n "${root:-}" ] && [[ $root == /tmp/dravon-gateway-* ]]; then rm -rf "$root"; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up
in_ns() { ip netns exec "$ns" "$@"; }
# The attacker: uid nobody, no groups, in the main job's namespace (a plain command, so that a
# background one's $! is the attacker's process itself).
attacker=(ip netns exec "$ns" setpriv --reuid="$uid_attacker" --regid=nogroup --clear-groups --)
as_attacker() { "${attacker[@]}" "$@"; }
attack_py() { as_attacker "$py" "$clients" "$@"; }
now_ms() { date +%s%3N; }
verdict() { # NAME holds|FAILS DETAIL
  verdicts+=("$(printf '%-34s %-13s %s' "$1" "$2" "$3")")
  echo "  => $2: $3"
}

echo "== the main job (namespace $ns)"
in_ns env DRAVON_BUILD_DIR="$build" DRAVON_WEB_PORT="$port" DRAVON_WEB_RENDEZVOUS_HOST=localhost \
  setsid "$src/scripts/gateway" >"$work/gateway.out" 2>&1 &
gateway=$!
for _ in $(seq 600); do
  grep -q '^The gateway runs under' "$work/gateway.out" && break
  kill -0 "$gateway" 2>/dev/null || break
  sleep 1
done
root=$(sed -n 's/^The gateway runs under DRAVON_ROOT=//p' "$work/gateway.out")
[ -n "$root" ] || { echo "the main job did not start:"; tail -n 30 "$work/gateway.out"; exit 1; }
export DRAVON_ROOT=$root DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/var/run/dbus/system_bus_socket
base=http://127.0.0.1:$port
echo "  root $root"

# Root's processes of the main job named NAME (the attacker's decoys are not root's).
pids_of() {
  local p
  for p in $(ip netns pids "$ns"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = "$1" ] && [ "$(stat -c %u "/proc/$p" 2>/dev/null)" = 0 ] && echo "$p"
  done
  return 0
}
pid_of() {
  local p
  p=$(pids_of "$1")
  echo "${p%%$'\n'*}"
}
status_of() { awk -v k="$2:" '$1 == k {print $2}' "/proc/${1:-none}/status" 2>/dev/null || true; }
bus() { in_ns dbus-send --system --print-reply --reply-timeout="${BUS_MS:-5000}" "$@"; }
names_on_bus() {
  bus --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.ListNames 2>/dev/null |
    grep -o 'com\.dravon-tech\.www\.[a-z]*' | sed 's/com\.dravon-tech\.www\.//' | sort | tr '\n' ' '
}
sdk_call() { bus --dest=com.dravon-tech.www.sdk /com/DravonTech/sdk com.DravonTech.json.command.command "string:$1"; }
wait_new_pid() { # NAME OLD_PID SECONDS: the new root process's pid, or nothing
  local p
  for _ in $(seq $((10 * $3))); do
    p=$(pid_of "$1")
    if [ -n "$p" ] && [ "$p" != "$2" ]; then echo "$p"; return 0; fi
    sleep 0.1
  done
}
on_bus() { [[ " $(names_on_bus) " == *" $1 "* ]]; }
logcat() { "$build/platform/logdev/dravon-logcat" "$@" 2>/dev/null || true; }

# Memory: one row per snapshot in $work/rss (stage, daemon, pid, VmRSS kB, RssAnon kB, threads).
daemons=(platform dravon-sdk app sysguard velmorm2m dbus-daemon apache2)
snapshot() {
  local d p
  for d in "${daemons[@]}"; do
    if [ "$d" = apache2 ]; then p=$(cat "$root/apache/httpd.pid" 2>/dev/null || true); else p=$(pid_of "$d"); fi
    if [ -n "$p" ] && [ -r "/proc/$p/status" ]; then
      printf '%s %s %s %s %s %s\n' "$1" "$d" "$p" "$(status_of "$p" VmRSS)" "$(status_of "$p" RssAnon)" \
        "$(status_of "$p" Threads)" >>"$work/rss"
    else
      printf '%s %s - - - -\n' "$1" "$d" >>"$work/rss"
    fi
  done
}

# The tunnel agent with its request service: the web setter restarts it with the NVRAM account.
echo "== set-up"
bus --dest=com.dravon-tech.www.platform /x com.DravonTech.platform.nvram.set string:TUTK_USERNAME string:bench >/dev/null
bus --dest=com.dravon-tech.www.platform /x com.DravonTech.platform.nvram.set string:TUTK_PASSWORD string:bench-pw >/dev/null
# The platform stand-in runs only the gateway's programs, not the setter's "killall velmorm2m": the
# agent the main job started goes first.
for p in $(pids_of velmorm2m); do kill -TERM "$p" 2>/dev/null || true; done
in_ns curl -s --noproxy '*' --max-time 90 "$base/network.cgi?setVelmoruuid=DRAVONTESTGATEWAY001" >/dev/null || true
for _ in $(seq 100); do in_ns bash -c "exec 3<>/dev/tcp/127.0.0.1/$cmd_port" 2>/dev/null && break; sleep 0.2; done
for p in $(pids_of velmorm2m); do echo "  velmorm2m $p: $(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null)"; done
# app takes configuration once the controller's start-up is done.
t0=$(now_ms)
for _ in $(seq 180); do
  answer=$(bus --dest=com.dravon-tech.www.app /com/DravonTech/app com.DravonTech.app.jsonsetall \
    'string:{"rooms":[{"title":"Hall"}]}' 2>/dev/null || true)
  [[ $answer == *"int32 1"* ]] && break
  sleep 1
done
echo "  app took a configuration after $(( ($(now_ms) - t0) / 1000 )) s; on the bus: $(names_on_bus)"
# Scenes of 200 kB in place, through the web API: a merge within the limit is taken.
attack_py posts "$base/network.cgi" jsonsetall scenes 200000 1 | sed 's/post  1/a 200 kB merge/' | tee "$work/scenes-small.out"
sleep 3
snapshot start

# --- NVRAM ---------------------------------------------------------------------------------------
echo
echo "== ten 950 kB NVRAM settings through a web setter (setlanguage), as $uid_attacker; then ten more"
attack_py posts "$base/network.cgi" setlanguage fill 950000 10 | tee "$work/nvram.out"
refused=$(grep -c 'setlanguage failed' "$work/nvram.out" || true)
plat=$(pid_of platform)
rss_round1=$(status_of "$plat" RssAnon)
attack_py posts "$base/network.cgi" setlanguage fill 950000 10 >"$work/nvram2.out"
refused2=$(grep -c 'setlanguage failed' "$work/nvram2.out" || true)
echo "  second round: $refused2/10 refused; platform RssAnon after the first round $rss_round1 kB, after the second $(status_of "$plat" RssAnon) kB"
echo "  platform's resident kB by mapping: $(awk '/^[0-9a-f]+-[0-9a-f]+ / {name = ($6 == "" ? "[anon]" : $6)}
  /^Rss:/ {kb[name] += $2} END {for (n in kb) if (n ~ /^\[/) printf "%s %d  ", n, kb[n]}' "/proc/$plat/smaps" 2>/dev/null)"
# An empty prefix lists every setting.
read -r st len secs _ < <(attack_py get "$base/network.cgi?listnvram=") || true
echo "  on the bus: $(names_on_bus)"
echo "  listnvram: status $st, $len bytes in $secs s"
sdk_old=$(pid_of dravon-sdk)
kill -KILL "$sdk_old" 2>/dev/null || true
sdk_new=$(wait_new_pid dravon-sdk "$sdk_old" 30)
sdk_args=$(tr '\0' ' ' <"/proc/$sdk_new/cmdline" 2>/dev/null || true)
for _ in $(seq 100); do on_bus sdk && break; sleep 0.1; done
echo "  dravon-sdk killed: restarted as \"$sdk_args\"; on the bus: $(names_on_bus)"
if [ "$refused" = 10 ] && [ "$refused2" = 10 ] && [ "$st" = 200 ] && awk -v s="$secs" 'BEGIN {exit !(s < 5)}' &&
   [[ $sdk_args == *"/dev/ttyACM0"* ]] && on_bus platform && on_bus app && on_bus sdk && on_bus sysguard; then
  verdict "NVRAM 10 x 950 kB" holds "$refused/10 and $refused2/10 refused; listnvram ${secs}s ($len B); sdk restarted on ttyACM0"
else
  verdict "NVRAM 10 x 950 kB" "DOES NOT HOLD" "$refused/10 refused; listnvram $st in ${secs}s; sdk \"$sdk_args\""
fi
snapshot nvram

# --- scenes --------------------------------------------------------------------------------------
echo
echo "== seven 900 kB jsonsetall merges through network.cgi, as $uid_attacker"
app_before=$(status_of "$(pid_of app)" VmRSS)
attack_py posts "$base/network.cgi" jsonsetall scenes 900000 7 | tee "$work/scenes.out"
done_n=$(grep -c 'jsonsetall done' "$work/scenes.out" || true)
failed_n=$(grep -c 'jsonsetall failed' "$work/scenes.out" || true)
echo "  app's log: $(logcat -n 4000 | grep -i -m2 -E 'config_max_bytes|passes|refus' | tr '\n' ' ')"
sleep 2
app_posts=$(status_of "$(pid_of app)" VmRSS)
read -r st len secs _ < <(attack_py get "$base/network.cgi?jsongetall=1") || true
sleep 2
app_after=$(status_of "$(pid_of app)" VmRSS)
for _ in 1 2 3 4 5; do attack_py get "$base/network.cgi?jsongetall=1" >/dev/null; done
sleep 2
app_more=$(status_of "$(pid_of app)" VmRSS)
echo "  on the bus: $(names_on_bus)"
echo "  jsongetall: status $st, $len bytes in $secs s"
echo "  app RSS: $app_before kB before, $app_posts after the merges, $app_after after a jsongetall, $app_more after five more"
if [ "$failed_n" -ge 1 ] && [ "$st" = 200 ] && awk -v s="$secs" 'BEGIN {exit !(s < 5)}' && on_bus app && on_bus sdk; then
  verdict "scenes 7 x 900 kB" holds "$done_n taken, $failed_n refused (200 kB merge: $(grep -o 'jsonsetall [a-z]*' "$work/scenes-small.out")); jsongetall ${secs}s ($len B); app RSS $((app_after - app_before)) kB more"
else
  verdict "scenes 7 x 900 kB" "DOES NOT HOLD" "$done_n taken, $failed_n refused; jsongetall $st in ${secs}s"
fi
snapshot scenes

# --- sdk.cgi -------------------------------------------------------------------------------------
echo
echo "== 48 clients posting 1 MB commands to sdk.cgi, as $uid_attacker; root's bus calls meanwhile"
"${attacker[@]}" "$py" "$clients" posts "$base/sdk.cgi" json command 1000000 48 --parallel >"$work/sdk.out" 2>&1 &
flood=$!
helpers+=("$flood")
calls=0 failures=0 slowest=0
while kill -0 "$flood" 2>/dev/null; do
  t0=$(now_ms)
  if sdk_call '{"control":{"cmd":"getdevice","uid":0}}' >/dev/null 2>>"$work/sdk-calls.err"; then :; else failures=$((failures + 1)); fi
  took=$(($(now_ms) - t0))
  calls=$((calls + 1))
  ((took > slowest)) && slowest=$took
  sleep 0.1
done
wait "$flood" || true
cat "$work/sdk.out"
full=$(grep -c 'full message queue' "$work/sdk-calls.err" 2>/dev/null || true)
echo "  root's getdevice during the flood: $calls calls, $failures failed ($full full queue), slowest $slowest ms"
sdk_call '{"control":{"cmd":"getdevice","uid":0}}' >/dev/null && after_ok=yes || after_ok=no
echo "  after: root's call answered: $after_ok; on the bus: $(names_on_bus)"
if grep -q "statuses {'413': 48}" "$work/sdk.out" && [ "$failures" = 0 ] && [ "$after_ok" = yes ]; then
  verdict "sdk.cgi 48 x 1 MB" holds "48 x 413; root's calls $calls/$calls answered, slowest $slowest ms"
else
  verdict "sdk.cgi 48 x 1 MB" "DOES NOT HOLD" "$(grep -o 'statuses {[^}]*}' "$work/sdk.out"); $failures of $calls root calls failed"
fi
snapshot sdk.cgi

# --- slow clients --------------------------------------------------------------------------------
echo
echo "== 300 slow header senders (30 B/s in all) and 70 slow bodies (600 B/s each) for 60 s, as $uid_attacker"
read -r st _ secs _ < <(attack_py get "$base/network.cgi?getplatform=1") || true
echo "  a normal request before: $st in $secs s"
httpd=$(cat "$root/apache/httpd.pid")
( for i in $(seq 0 5 60); do
    echo "$i $(pgrep -c -P "$httpd" || true)"
    sleep 5
  done ) >"$work/children" &
sampler=$!
helpers+=("$sampler")
attack_py slow "$port" 300 70 60 "$base/network.cgi?getplatform=1" | tee "$work/slow.out"
wait "$sampler" || true
echo "  web server children every 5 s: $(awk '{printf "%ss:%s ", $1, $2}' "$work/children")"
children=$(($(pgrep -c -P "$(cat "$root/apache/httpd.pid")" || true)))
probe_max=$(sed -n 's/^PROBE_MAX_MS //p' "$work/slow.out")
read -r st _ secs _ < <(attack_py get "$base/network.cgi?getplatform=1") || true
echo "  a normal request after: $st in $secs s; web server children now $children"
if [ -n "$probe_max" ] && ((probe_max < 2000)) && ! grep -q 'statuses.*error' "$work/slow.out"; then
  verdict "slow clients 300 + 70" holds "normal request answered in at most $probe_max ms throughout"
else
  verdict "slow clients 300 + 70" "DOES NOT HOLD" "slowest normal request ${probe_max:-none} ms (sent at s: ms: $(sed -n 's/^  normal requests (sent at s: ms): //p' "$work/slow.out" | cut -d' ' -f1-3))"
fi
snapshot slow

# --- port 9001 -----------------------------------------------------------------------------------
echo
echo "== 500 idle connections to the request service (port $cmd_port) for 20 s, as $uid_attacker"
agent=$(pid_of velmorm2m)
vlog=$root/tmp/velmorLog
lines0=$(wc -l <"$vlog" 2>/dev/null || echo 0)
th0=$(status_of "$agent" Threads) rss0=$(status_of "$agent" VmRSS)
: >"$work/idle.out"
"${attacker[@]}" "$py" "$clients" idle "$cmd_port" 500 20 >"$work/idle.out" 2>&1 &
idle=$!
helpers+=("$idle")
for _ in $(seq 300); do grep -q '^ready' "$work/idle.out" && break; sleep 0.2; done
sleep 1
th1=$(status_of "$agent" Threads) rss1=$(status_of "$agent" VmRSS)
wait "$idle" || true
sleep 2
th2=$(status_of "$agent" Threads) rss2=$(status_of "$agent" VmRSS)
cat "$work/idle.out"
new_lines=$(( $(wc -l <"$vlog" 2>/dev/null || echo 0) - lines0 ))
echo "  velmorm2m (pid $agent, still $(pid_of velmorm2m)): threads $th0 / $th1 / $th2, RSS $rss0 / $rss1 / $rss2 kB (before / during / after)"
echo "  its log grew by $new_lines lines:"
tail -n "$new_lines" "$vlog" 2>/dev/null | grep -v '^$' | head -n 5 | sed 's/^/    /'
if [ -n "$th1" ] && ((th1 < 100)) && [ "$(pid_of velmorm2m)" = "$agent" ]; then
  verdict "9001: 500 idle connections" holds "threads $th0/$th1/$th2, RSS $rss0/$rss1/$rss2 kB"
else
  verdict "9001: 500 idle connections" "DOES NOT HOLD" "threads $th0/${th1:-?}/${th2:-?}"
fi
snapshot 9001

# --- Host ----------------------------------------------------------------------------------------
echo
echo "== Host header, as $uid_attacker"
read -r st_evil _ _ _ < <(attack_py get "$base/network.cgi?getplatform=1" evil.example) || true
read -r st_evil2 _ _ _ < <(attack_py get "$base/network.cgi?getplatform=1" "evil.example:$port") || true
read -r st_ok _ _ _ < <(attack_py get "$base/network.cgi?getplatform=1" "localhost:$port") || true
echo "  Host evil.example: $st_evil; evil.example:$port: $st_evil2; localhost:$port: $st_ok"
if [ "$st_evil" = 400 ] && [ "$st_evil2" = 400 ] && [ "$st_ok" = 200 ]; then
  verdict "Host evil.example" holds "400 (localhost: $st_ok)"
else
  verdict "Host evil.example" "DOES NOT HOLD" "evil.example: $st_evil, with port: $st_evil2"
fi
snapshot host

# --- links and a FIFO in var/log -----------------------------------------------------------------
echo
echo "== links and a FIFO planted in var/log, as $uid_attacker"
logdir=$root/var/log
mkdir -p "$work/outside" "$work/saved"
target=$work/outside/passwd
printf 'root:x:0:0:root:/root:/bin/bash\n' >"$target"
chmod 644 "$target"
sum0=$(sha256sum <"$target")
echo "  $logdir: mode $(stat -c '%a %U:%G' "$logdir"); attacker may create entries:" \
  "$(as_attacker test -w "$logdir" && echo yes || echo no)"
planted=()
for f in doSystem.log report.log board.log; do
  if [ -e "$logdir/$f" ] || [ -L "$logdir/$f" ]; then
    # Already written: the attacker would have to replace it.
    if as_attacker ln -sf "$target" "$logdir/$f" 2>/dev/null; then
      echo "  $f existed ($(stat -c %U "$logdir/$f")): the attacker REPLACED it"
    else
      echo "  $f exists ($(stat -c %U "$logdir/$f")): the attacker cannot replace it; moved away as before its first write"
      mv "$logdir/$f" "$work/saved/$f"
    fi
  fi
  if [ ! -e "$logdir/$f" ] && [ ! -L "$logdir/$f" ]; then
    if [ "$f" = board.log ]; then
      if as_attacker mkfifo "$logdir/$f" 2>/dev/null; then planted+=("$f:FIFO"); fi
    elif as_attacker ln -s "$target" "$logdir/$f" 2>/dev/null; then
      planted+=("$f:link")
    fi
  fi
done
as_attacker ln "$target" "$logdir/hard.log" 2>/dev/null && hard=yes || hard=no
echo "  planted: ${planted[*]:-nothing}; a hard link to root's file: $hard"
# A reader that never reads keeps the FIFO open, so opening it for writing would not fail by itself.
if [ -p "$logdir/board.log" ]; then
  # shellcheck disable=SC2016 # $1 is the inner shell's
  "${attacker[@]}" bash -c 'exec 3<>"$1"; exec sleep 600' _ "$logdir/board.log" &
  helpers+=("$!")
fi
guard=$(pid_of sysguard)
t0=$(now_ms)
read -r st _ secs body < <(attack_py get "$base/network.cgi?checkuimage=x%0Aevil::0:0::/root:/bin/sh") || true
echo "  checkuimage with a newline: $st in $secs s: $body"
read -r st _ secs body < <(attack_py get "$base/network.cgi?sethostname=gw%0Aevil::0:0::/root:/bin/sh") || true
echo "  sethostname with a newline: $st in $secs s: $body"
restarts=""
for d in dravon-sdk app; do
  old=$(pid_of "$d")
  t0=$(now_ms)
  kill -KILL "$old" 2>/dev/null || true
  new=$(wait_new_pid "$d" "$old" 30)
  restarts+="$d $([ -n "$new" ] && echo "$(( $(now_ms) - t0 )) ms" || echo "NOT restarted in 30 s"); "
done
echo "  killed by root, restarted by the watchdog: $restarts"
sleep 2
sum1=$(sha256sum <"$target")
echo "  outside file: $([ "$sum0" = "$sum1" ] && echo unchanged || echo CHANGED) ($(wc -c <"$target") bytes)"
for f in doSystem.log report.log board.log; do echo "  $f now: $(stat -c '%F, %U' "$logdir/$f" 2>/dev/null || echo absent)"; done
echo "  watchdog: pid $guard -> $(pid_of sysguard); on the bus: $(names_on_bus)"
echo "  refusals logged: platform $(logcat -n 50000 | grep -c 'cannot record command line' || true)," \
  "watchdog $(grep -c 'not recorded' "$root/var/log/sysguard.out" 2>/dev/null || true)," \
  "report $(grep -c 'report\.log' "$root/var/log/sysguard.out" 2>/dev/null || true)"
if [ "$sum0" = "$sum1" ] && [[ $restarts != *NOT* ]] && [ "$(pid_of sysguard)" = "$guard" ]; then
  verdict "var/log links and FIFO" holds "outside file unchanged; ${restarts%; }"
else
  verdict "var/log links and FIFO" "DOES NOT HOLD" "outside file $([ "$sum0" = "$sum1" ] && echo unchanged || echo CHANGED); $restarts"
fi
if as_attacker test -w "$logdir"; then
  verdict "var/log writable by others" "DOES NOT HOLD" "mode $(stat -c %a "$logdir"): $uid_attacker can create entries"
else
  verdict "var/log writable by others" holds "mode $(stat -c %a "$logdir")"
fi
for p in "${helpers[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
rm -f "$logdir/doSystem.log" "$logdir/report.log" "$logdir/board.log" "$logdir/hard.log"
for f in "$work"/saved/*; do [ -e "$f" ] && mv "$f" "$logdir/"; done
snapshot links

# --- decoy ---------------------------------------------------------------------------------------
echo
echo "== a decoy named app run by $uid_attacker, then the real app killed"
sleep 3
"${attacker[@]}" bash -c 'exec -a app sleep 1000' &
decoy=$!
helpers+=("$decoy")
sleep 2
echo "  decoy pid $decoy: \"$(tr '\0' ' ' <"/proc/$decoy/cmdline")\" (uid $(stat -c %u "/proc/$decoy"))"
old=$(pid_of app)
t0=$(now_ms)
kill -KILL "$old" 2>/dev/null || true
new=$(wait_new_pid app "$old" 150)
took=$(( $(now_ms) - t0 ))
for _ in $(seq 100); do on_bus app && break; sleep 0.1; done
echo "  app $old killed: $([ -n "$new" ] && echo "restarted as $new after $took ms, on the bus: $(on_bus app && echo yes || echo no)" || echo "NOT restarted within 150 s")"
echo "  watchdog's log: $(logcat -n 50000 | grep -m1 'not the gateway' || echo 'no line about the decoy')"
kill -KILL "$decoy" 2>/dev/null || true
if [ -n "$new" ] && ((took < 10000)); then
  verdict "decoy named app" holds "real app restarted after $took ms"
else
  verdict "decoy named app" "DOES NOT HOLD" "${new:+restarted after $took ms}${new:-not restarted}"
fi
sleep 3
snapshot decoy

# --- memory --------------------------------------------------------------------------------------
# memory_table COLUMN TITLE: one row per snapshot, each daemon's figure and its change since that
# process's first row (* a new process: the watchdog restarted it); the last line names what grew
# by more than 2 MB.
memory_table() {
  echo
  echo "== $2 in kB after each attack (in brackets the change since that process's first row; * a new process)"
  awk -v cols="${daemons[*]}" -v col="$1" '
    BEGIN { n = split(cols, d, " "); printf "%-8s", "after"; for (i = 1; i <= n; i++) printf " %15s", d[i]; print "" }
    { key = $1; if (!(key in seen)) { seen[key] = 1; order[++m] = key }; pid[key, $2] = $3; kb[key, $2] = $col }
    END {
      for (r = 1; r <= m; r++) {
        k = order[r]; printf "%-8s", k
        for (i = 1; i <= n; i++) {
          p = pid[k, d[i]]
          if (p == "-" || p == "") { printf " %15s", "gone"; continue }
          mark = ""
          if (!(d[i] in first) || firstpid[d[i]] != p) {
            if (d[i] in first) mark = "*"
            first[d[i]] = kb[k, d[i]]; firstpid[d[i]] = p
          }
          delta = kb[k, d[i]] - first[d[i]]
          printf " %15s", kb[k, d[i]] mark "(" (delta >= 0 ? "+" : "") delta ")"
          if (delta > 2048) over = over " " d[i] "@" k
        }
        print ""
      }
      print (over == "" ? "within 2 MB of its start: every daemon after each attack" : "more than 2 MB over its start:" over)
    }' "$work/rss" | tee "$work/memory-$1"
}
memory_table 4 "resident memory (VmRSS)"
memory_table 5 "anonymous resident memory (RssAnon: without the shared log ring and program files)"
for c in 4 5; do
  name=$([ "$c" = 4 ] && echo "memory (VmRSS) within 2 MB" || echo "memory (RssAnon) within 2 MB")
  if grep -q '^within 2 MB' "$work/memory-$c"; then
    verdict "$name" holds "every daemon, after every attack"
  else
    verdict "$name" "DOES NOT HOLD" "$(tail -n1 "$work/memory-$c")"
  fi
done

echo
echo "== summary"
printf '%s\n' "${verdicts[@]}"
