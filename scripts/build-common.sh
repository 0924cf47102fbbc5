# shellcheck shell=sh
# Sourced by scripts/gateway and scripts/test (POSIX sh): the build folder's lock, a build folder
# that survives a moved checkout, the build's progress and the phases' elapsed times.

# build_lock BUILD WHO: takes the build lock, a flock on BUILD/.build.lock through descriptor 8,
# waiting with a message while another build holds it. Child processes that outlive the build
# must not inherit descriptor 8 (close it with 8>&-).
build_lock() {
  mkdir -p "$1"
  exec 8<>"$1/.build.lock"
  if ! flock -n 8; then
    echo "waiting: $(cat "$1/.build.lock" 2>/dev/null || echo 'another build') is building in $1..."
    flock 8
  fi
  printf '%s (PID %s)\n' "$2" "$$" >"$1/.build.lock"
}

build_unlock() {
  exec 8>&-
}

# fresh_if_moved SRC BUILD: a build folder whose cache names another source folder or another place
# (the checkout moved or was copied) loses its cache, so that CMake configures it afresh.
fresh_if_moved() {
  _cache=$2/CMakeCache.txt
  [ -f "$_cache" ] || return 0
  _home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$_cache")
  _dir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$_cache")
  if [ "$(cd "$_home" 2>/dev/null && pwd -P)" = "$(cd "$1" && pwd -P)" ] &&
    [ "$(cd "$_dir" 2>/dev/null && pwd -P)" = "$(cd "$2" && pwd -P)" ]; then
    return 0
  fi
  echo "$2 was configured for the source folder $_home; configuring it afresh for $(cd "$1" && pwd)"
  rm -rf "$_cache" "$2/CMakeFiles"
}

# first_build_note BUILD JOBS: on a build folder that was never built, how long the build takes.
first_build_note() {
  [ -e "$1/build.ninja" ] || [ -e "$1/Makefile" ] && return 0
  # Measured: a full RelWithDebInfo build is about 20 minutes of processor time on x86_64.
  echo "first build: about 20 minutes of processor time, roughly $((20 / $2 + 1)) minutes with the $2 jobs here;" \
    "later runs rebuild only what changed"
}

# build_with_progress BUILD JOBS: builds BUILD, its whole output in BUILD/build.log. On a terminal
# one line shows the progress; otherwise a line at every tenth. A failed build shows the log's end.
build_with_progress() {
  _status=$1/.build-status
  _tty=""
  if [ -t 1 ]; then _tty=1; fi
  { cmake --build "$1" -j"$2" 2>&1; echo $? >"$_status"; } | tee "$1/build.log" | awk -v tty="$_tty" '
    function show(p, text) {
      shown = 1
      if (tty) { printf "\r  build %3d%%  %-60.60s", p, text; fflush() }
      else if (p >= next_p) { printf "  build %3d%%\n", p; fflush(); next_p = p - p % 10 + 10 }
    }
    BEGIN { next_p = 0 }
    /^\[ *[0-9]+%\]/ { p = $0; sub(/^\[ */, "", p); sub(/%.*/, "", p); t = $0; sub(/^[^]]*\] */, "", t); show(p + 0, t) }
    /^\[[0-9]+\/[0-9]+\]/ { split(substr($0, 2), n, /[\/\]]/); t = $0; sub(/^[^]]*\] */, "", t); if (n[1] > 0 && n[2] > 0) show(int(100 * n[1] / n[2]), t) }
    END { if (tty && shown) printf "\n" }'
  _rc=$(cat "$_status" 2>/dev/null || echo 1)
  rm -f "$_status"
  if [ "$_rc" != 0 ]; then
    tail -n 40 "$1/build.log"
    echo "the build failed; its whole output is in $1/build.log" >&2
  fi
  return "$_rc"
}

# phase NAME: ends the phase before (printing its elapsed time) and starts NAME ("" ends only).
phase() {
  _now=$(date +%s)
  if [ -n "${_phase:-}" ]; then
    _s=$((_now - _phase_start))
    echo "== $_phase: $((_s / 60))m$((_s % 60))s"
  fi
  _phase=$1
  _phase_start=$_now
  if [ -n "$1" ]; then echo "== $1..."; fi
}
