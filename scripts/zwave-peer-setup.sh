#!/bin/sh
# Installs the independent Z-Wave test peer (the npm package behind ../shared/tools/zwave-peer) into
# the folder given, normally under the build tree. Node.js and npm come from Debian only when the
# machine has none, so an existing Node.js installation is left as it is. Quick when installed.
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
[ -d "$dir/node_modules/zwave-js" ] && exit 0
sh "$peer/install.sh" "$dir"
