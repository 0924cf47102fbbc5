#!/bin/sh
# Times CI's run (.ci/run, that is scripts/test) phase by phase on a fresh clone of this repository's
# HEAD: wall and CPU seconds (user + system of the phase and everything it waited for) of set-up,
# native build, native tests, sysroot, cross build and the unit tests under qemu; then the ten
# slowest translation units and links (CPU seconds) and the ten slowest tests of each run.
# No compiler cache is used. For CI's figures, pin it to two cores:
#   taskset -c 0,1 bench/ci_time.sh [--native] [WORKDIR]
# WORKDIR (default: a new temporary folder) receives the clone, its build folders and the logs.
# DRAVON_SYSROOT_CACHE is passed on as CI would see it (unset: the sysroot is made in the clone).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
target=1
work=""
for arg in "$@"; do
  case $arg in
    --native) target=0 ;;
    -*) echo "usage: bench/ci_time.sh [--native] [WORKDIR]" >&2; exit 2 ;;
    *) work=$arg ;;
  esac
done
[ -n "$work" ] || work=$(mktemp -d /tmp/ci-time.XXXXXX)
mkdir -p "$work"
work=$(cd "$work" && pwd)
logs=$work/logs
rm -rf "$work/src" "$logs"
mkdir -p "$logs"
git clone -q --no-local "$repo" "$work/src"
export CCACHE_DISABLE=1 DRAVON_TU_LOG DRAVON_TU_STRIP="$work/src/"
launch="-DCMAKE_C_COMPILER_LAUNCHER=$here/tu_time.sh -DCMAKE_CXX_COMPILER_LAUNCHER=$here/tu_time.sh"
launch="$launch -DCMAKE_C_LINKER_LAUNCHER=$here/tu_time.sh -DCMAKE_CXX_LINKER_LAUNCHER=$here/tu_time.sh"
jobs=$(nproc)
cd "$work/src"
: >"$logs/phases.txt"
failed=0

# phase NAME COMMAND...: runs it with its output in logs/NAME.log and records its times.
phase() {
  name=$1
  shift
  echo "== $name" >&2
  if /usr/bin/time -o "$logs/$name.time" -f "%e %U %S" sh -c "$*" >"$logs/$name.log" 2>&1; then
    status=ok
  else
    status=FAILED
    failed=1
    tail -n 30 "$logs/$name.log" >&2
  fi
  # (a failed command's exit status is written on a line before the times)
  tail -n 1 "$logs/$name.time" | awk -v n="$name" -v s="$status" '{ print n, $1, $2 + $3, s }' >>"$logs/phases.txt"
  [ "$status" = ok ]
}

# The same steps as scripts/test, each timed on its own.
phase setup scripts/setup.sh || true
DRAVON_TU_LOG=$logs/units-native.txt
if phase native-build \
  "cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo $launch >/dev/null && cmake --build build -j$jobs"; then
  phase native-tests "cd build && ctest --output-on-failure -j$jobs --timeout 300" || true
else
  target=0
fi
if [ "$target" = 1 ]; then
  sysroot=${DRAVON_MIPSEL_SYSROOT:-$PWD/build-mipsel/sysroot}
  DRAVON_TU_LOG=$logs/units-cross.txt
  if phase sysroot scripts/cross/mipsel-sysroot "$sysroot" &&
    phase cross-build \
      "cmake -S . -B build-mipsel -DCMAKE_TOOLCHAIN_FILE=cmake/mipsel-linux-gnu.cmake -DDRAVON_MIPSEL_SYSROOT=$sysroot \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo $launch >/dev/null && cmake --build build-mipsel -j$jobs"; then
    phase qemu-tests "cd build-mipsel && ctest --output-on-failure -j$jobs --timeout 300 -L unit --no-tests=error" || true
  fi
fi

# The report.
echo
echo "$jobs job(s); logs in $logs"
awk '{ w += $2; c += $3; printf "%-14s %8.1f s wall %8.1f s CPU  %s\n", $1, $2, $3, $4 }
     END { printf "%-14s %8.1f s wall %8.1f s CPU  (%.1f min wall)\n", "total", w, c, w / 60 }' "$logs/phases.txt"
for kind in native cross; do
  f=$logs/units-$kind.txt
  [ -s "$f" ] || continue
  echo
  echo "$kind build: compiles $(awk '$4 != "link" { n++; c += $1 + $2 } END { printf "%d, %.1f s CPU", n, c }' "$f");" \
       "links $(awk '$4 == "link" { n++; c += $1 + $2 } END { printf "%d, %.1f s CPU", n, c }' "$f")"
  echo "ten slowest (CPU seconds):"
  awk '{ printf "%8.1f  %s %s\n", $1 + $2, $4, $5 }' "$f" | sort -rn | head -n 10
done
for kind in native-tests qemu-tests; do
  f=$logs/$kind.log
  [ -s "$f" ] || continue
  echo
  echo "$kind: ten slowest (wall seconds):"
  sed -n 's/^ *[0-9]*\/[0-9]* Test *#[0-9]*: \([^ ]*\) [ .*]*\([A-Za-z*][A-Za-z *]*[a-z]\) *\([0-9.]*\) sec$/\3 \1 \2/p' "$f" |
    sort -rn | head -n 10 | awk '{ printf "%8.1f  %s", $1, $2; $1 = $2 = ""; print }'
done
exit "$failed"
