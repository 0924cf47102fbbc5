#!/usr/bin/env bash
# The README's push example, run as written (line after line, as pasted into a terminal) from a
# checkout's top folder (here a folder whose build/ is the build folder): apnsnotify sends one
# frame to the local openssl s_server, which receives it whole; the example ends by itself and
# leaves no server and no folder behind.
# Usage: readme_push_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
src=$1
build=$2
tmp=$(mktemp -d /tmp/dravon-readme-push-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "FAIL: $*" >&2
  [ -e "$tmp/out" ] && tail -n 40 "$tmp/out" >&2
  exit 1
}
mkdir "$tmp/top"
ln -s "$build" "$tmp/top/build"
python3 "$src/tests/scripts/readme_block.py" "$src/README.md" "Push notifications" 1 >"$tmp/example.sh"
grep -q 'openssl s_server' "$tmp/example.sh" || fail "the README's push example has no openssl s_server"
# Its throw-away folder comes from mktemp, here under $tmp/t.
mkdir "$tmp/t"
rc=0
(cd "$tmp/top" && env -u DRAVON_ROOT TMPDIR="$tmp/t" timeout 120 bash "$tmp/example.sh") >"$tmp/out" 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "the example ended with $rc"
# The frame: command 0, the token's 32 bytes, the payload's length, then the JSON payload.
tr -d ' \n' <"$tmp/out" | grep -q '000020012345' || fail "no frame with command 0 and the token"
grep -q 'ApnsNotify' "$tmp/out" || fail "the logcat line shows no ApnsNotify record"
if (exec 3<>/dev/tcp/127.0.0.1/12195) 2>/dev/null; then fail "a server still listens on port 12195"; fi
[ -z "$(ls -A "$tmp/t")" ] || fail "the example left its folder behind: $(ls "$tmp/t")"
echo "README push example: frame received, nothing left running or behind"
