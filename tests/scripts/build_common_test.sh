#!/usr/bin/env bash
# The build helpers of scripts/gateway and scripts/test: a moved build folder loses its cache and
# only then; a second build waits for the lock with a message and goes on once it is free.
# Usage: build_common_test.sh SOURCE_DIR
set -euo pipefail
src=$1
. "$src/scripts/build-common.sh"
tmp=$(mktemp -d /tmp/dravon-buildcommon-XXXXXX)
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# fresh_if_moved: cases of (source the cache names, build folder it names, cache kept?).
mkdir -p "$tmp/src" "$tmp/old/src" "$tmp/build" "$tmp/old/build"
ln -s "$tmp/src" "$tmp/link"
while read -r home dir kept; do
  mkdir -p "$tmp/build/CMakeFiles"
  printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$tmp/$dir" "$tmp/$home" >"$tmp/build/CMakeCache.txt"
  out=$(fresh_if_moved "$tmp/src" "$tmp/build")
  if [ "$kept" = yes ]; then
    [ -f "$tmp/build/CMakeCache.txt" ] && [ -z "$out" ] || fail "cache of $home/$dir not kept: $out"
  else
    [ ! -e "$tmp/build/CMakeCache.txt" ] && [ ! -e "$tmp/build/CMakeFiles" ] || fail "cache of $home/$dir kept"
    [[ $out == *"configuring it afresh"* ]] || fail "no line says the cache of $home/$dir goes: $out"
  fi
done <<EOF
src build yes
link build yes
old/src build no
gone/src build no
src old/build no
EOF
fresh_if_moved "$tmp/src" "$tmp/old/build" || fail "a folder without a cache is an error"

# build_lock: another holder makes it wait, with a message, until the holder lets go.
mkdir -p "$tmp/b"
echo "scripts/test (PID 4242)" >"$tmp/b/.build.lock"
flock "$tmp/b/.build.lock" sh -c "sleep 2; touch '$tmp/released'" &
holder=$!
for _ in $(seq 50); do
  flock -n "$tmp/b/.build.lock" true || break
  sleep 0.1
done
out=$(
  build_lock "$tmp/b" "scripts/gateway"
  [ -e "$tmp/released" ] || echo "DID NOT WAIT"
  flock -n "$tmp/b/.build.lock" true && echo "NOT HELD"
  echo "ok"
)
[[ $out != *"DID NOT WAIT"* ]] || fail "build_lock did not wait for the holder"
[[ $out == *"waiting: scripts/test (PID 4242) is building in $tmp/b"* ]] || fail "no waiting message: $out"
[[ $out == *ok* && $out != *"NOT HELD"* ]] || fail "the lock was not taken: $out"
[[ $(cat "$tmp/b/.build.lock") == "scripts/gateway (PID "* ]] || fail "the lock does not name its holder"
flock -n "$tmp/b/.build.lock" true || fail "the lock outlived its holder"
echo "build helpers: ok"
