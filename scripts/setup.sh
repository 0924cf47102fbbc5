#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need (scripts/packages/*.list).
# Quick when everything is present: apt runs only for what is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
pkgs=$(sed 's/#.*//' "$here"/packages/*.list | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -n "$missing" ] || exit 0
echo "installing:$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
