# Sourced by the benchmark scripts (with $src and $build set): a temporary DRAVON_ROOT, a private
# system bus and the platform stand-in; `pids` lists what runs, stopped in reverse on exit. With
# board_store_for_web=1 set before, the platform runs as the web server's user (when started as
# root) and owns the NVRAM files, so that the server's children write them too.
root=$(mktemp -d /tmp/dravon-bench-XXXXXX)
chmod 755 "$root"
export DRAVON_ROOT=$root DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/var/run/dbus/system_bus_socket
mkdir -p "$root"/{dev,etc,tmp,var/log,mnt/DravonData}
: >"$root/dev/logmsg"
echo "nvram_defaults=$src/platform/nvram.defaults" >"$root/etc/platform.conf"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT

# The main job's bus; the permissive one when the platform runs as the web server's user (it owns a
# gateway name as that user, which the board's policy refuses).
bus=("$src/platform/dbus/gateway-bus" "$root/var/run/dbus")
if [ "${board_store_for_web:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  bus=("$src/platform/dbus/gateway-bus" --open-socket "$root/var/run/dbus" "$src/platform/dbus/system-bus.conf")
fi
"${bus[@]}" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$root/var/run/dbus/system_bus_socket" ] && break; sleep 0.1; done
platform=("$build/platform/platform")
if [ "${board_store_for_web:-0}" = 1 ] && [ "$(id -u)" = 0 ]; then
  mkdir -p "$root/etc/nvram"
  chown www-data:www-data "$root/etc/nvram"
  chmod 1777 "$root/tmp" "$root/var/log"
  chmod 666 "$root/dev/logmsg"
  platform=(setpriv --reuid=www-data --regid=www-data --clear-groups "${platform[@]}")
fi
"${platform[@]}" >/dev/null 2>&1 &
pids+=($!)

# wrk's requests per second on a URL.
rps() { wrk -t2 -c8 -d"${duration:-10s}" "$1" | awk '/Requests\/sec/ {print $2}'; }
# Runs wrk on a URL and on a static file of the same size as its reply (served by the server at
# $base from $root/www); prints both and their ratio.
compare() {
  local name=$1 url=$2
  local size
  size=$(curl -s "$url" | wc -c)
  head -c "$size" /dev/zero | tr '\0' 'x' >"$root/www/$name.html"
  local keyword static
  keyword=$(rps "$url")
  static=$(rps "$base/$name.html")
  echo "wrk -t2 -c8 -d${duration:-10s}: $name ($size bytes) $keyword req/s, static file $static req/s," \
    "ratio $(awk -v a="$keyword" -v b="$static" 'BEGIN {printf "%.3f", a / b}')"
}
