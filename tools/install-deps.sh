#!/bin/bash
# Installs the Debian packages Morvane needs to build, run and test, and
# nothing when all of them are there.
set -e
PKGS="cmake make g++ clang libclang-rt-14-dev pkg-config
 libpng-dev
 libgtest-dev libgmock-dev libbenchmark-dev
 libsdl2-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
 libgl-dev libgl1-mesa-dri libglx-mesa0 mesa-utils
 libssl-dev
 xvfb xauth xdotool x11-utils imagemagick python3"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing
