#!/bin/sh
# Installs the independent Z-Wave test peer (the npm package behind ../shared/tools/zwave-peer) into
# the folder given, normally under the build tree. Node.js and npm come from Debian only when the
# machine has none, so an existing Node.js installation is left as it is. Quick when installed.
# npm's cache ($DRAVON_NPM_CACHE, else npm's own) is preferred to the registry when it holds anything.
# A failed installation fails loudly: the tests that need the peer must not pass without it.
set -eu
dir=${1:?usage: zwave-peer-setup.sh <folder>}
here=$(cd "$(dirname "$0")" && pwd)
peer=${ZWAVE_PEER_TOOLS:-$here/../../shared/tools/zwave-peer}
[ -f "$peer/install.sh" ] || { echo "zwave-peer tools not found at $peer" >&2; exit 1; }
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
# Marked installed once the package loads: a half-made node_modules is made again.
loads() { (cd "$dir" && node -e 'require("zwave-js")' >/dev/null 2>&1); }
[ -f "$dir/.installed" ] && [ -d "$dir/node_modules/zwave-js" ] && exit 0
if [ -d "$dir/node_modules/zwave-js" ] && loads; then : >"$dir/.installed"; exit 0; fi
cache=${DRAVON_NPM_CACHE:-$(npm config get cache 2>/dev/null || true)}
if [ -n "$cache" ] && [ -d "$cache/_cacache" ]; then
  export npm_config_cache="$cache" npm_config_prefer_offline=true
fi
rm -rf "$dir/node_modules" "$dir/.installed"
if ! sh "$peer/install.sh" "$dir" >/dev/null || ! loads; then
  echo "FAILED: could not install the zwave-js test peer into $dir (npm cache: ${cache:-none});" \
       "the tests that need it cannot run" >&2
  exit 1
fi
: >"$dir/.installed"
