#!/bin/sh
# Installs the Debian packages that the build, the tests and the demo need (scripts/packages/*.list).
# Quick when everything is present: apt runs only for what is missing.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
pkgs=$(sed 's/#.*//' "$here"/packages/*.list | tr -s ' \t' '\n\n' | sed '/^$/d' | sort -u)
missing=""
count=0
for p in $pkgs; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' && continue
  missing="$missing $p"
  count=$((count + 1))
done
[ -n "$missing" ] || exit 0
echo "installing $count packages (a few minutes on a fresh machine):$missing"
sudo=""
[ "$(id -u)" = 0 ] || sudo=sudo

# True while another package manager (apt, dpkg, unattended upgrades) holds one of its locks.
apt_busy() {
  for f in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    [ -e "$f" ] || continue
    grep -q ":$(stat -c %i "$f") " /proc/locks && return 0
  done
  return 1
}
if apt_busy; then
  echo "waiting for the package manager: another apt or dpkg (perhaps the automatic updates) is running..."
  while apt_busy; do sleep 2; done
fi
# apt waits too, should another start in between.
wait_lock="-o DPkg::Lock::Timeout=1800"
# apt's own lines show the progress: the lists fetched, each package fetched, unpacked, set up.
echo "updating the package lists..."
$sudo apt-get $wait_lock update -q
echo "fetching and installing the packages..."
DEBIAN_FRONTEND=noninteractive $sudo apt-get $wait_lock install -y -q --no-install-recommends $missing
echo "packages installed"
