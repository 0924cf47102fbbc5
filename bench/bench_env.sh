# Sourced by the benchmark scripts (with $src and $build set): a temporary DRAVON_ROOT, a private
# system bus and the platform stand-in; `pids` lists what runs, stopped in reverse on exit.
root=$(mktemp -d /tmp/dravon-bench-XXXXXX)
chmod 755 "$root"
export DRAVON_ROOT=$root DBUS_SYSTEM_BUS_ADDRESS=unix:path=$root/system_bus_socket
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

dbus-daemon --config-file="$src/platform/dbus/system-bus.conf" --address="$DBUS_SYSTEM_BUS_ADDRESS" \
  --nofork --nopidfile --nosyslog >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -S "$root/system_bus_socket" ] && break; sleep 0.1; done
"$build/platform/platform" >/dev/null 2>&1 &
pids+=($!)
