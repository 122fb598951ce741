#!/bin/bash
# Installs the Debian packages Morvane needs, and nothing when all of them
# are there.
#   tools/install-deps.sh        what building and running need (make run)
#   tools/install-deps.sh test   that, and what the tests need (make test)
set -e

# Building and running: the compiler, CMake, the window (SDL2, OpenGL
# through Mesa), the font (FreeType, fontconfig, IPAGothic) and the file
# formats the program writes (libpng; libssl for the runner's run-record
# digests).
RUN_PKGS="
 cmake make g++ pkg-config
 libsdl2-dev libgl-dev libgl1-mesa-dri libglx-mesa0
 libfreetype-dev libfontconfig-dev fonts-ipafont-gothic
 libpng-dev libzstd-dev
 libssl-dev
"

# Testing: GoogleTest, clang (second compiler, fuzzers), the display the
# window tests run on and the tools that drive and read it (Xvfb, xdotool,
# setxkbmap, ImageMagick, python3 with DendroPy and Biopython to read the
# phylogeny exports back); the engines the sweep tests run on (GNU parallel,
# a single-node Slurm cluster with munge) and the plot of gather
# (matplotlib); the checkers of the installed menu entry and manual page.
TEST_PKGS="
 libgtest-dev
 clang libclang-rt-14-dev
 xvfb xauth x11-utils x11-xkb-utils xdotool imagemagick python3 python3-dendropy python3-biopython
 parallel slurmctld slurmd slurm-client munge python3-matplotlib
 desktop-file-utils groff-base
"

case "${1:-run}" in
  run) PKGS="$RUN_PKGS" ;;
  test) PKGS="$RUN_PKGS $TEST_PKGS" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
# apt's progress goes to a log, shown only when something fails.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $SUDO apt-get update -qq &&
       DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
