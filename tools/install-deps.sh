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
# (matplotlib); the checkers of the installed menu entry and manual page;
# git, which tells what the README's examples leave in the tree; the Python
# module's build (Python's headers, NumPy, pybind11) and its tests (pytest).
TEST_PKGS="
 libgtest-dev
 clang libclang-rt-14-dev
 xvfb xauth x11-utils x11-xkb-utils xdotool imagemagick python3 python3-dendropy python3-biopython
 parallel slurmctld slurmd slurm-client munge python3-matplotlib
 desktop-file-utils groff-base git
 python3-dev python3-numpy pybind11-dev python3-pytest
"

# Daemons among the test packages. The Slurm tests start their own munged,
# slurmctld and slurmd, so the copies installed here are stopped and kept
# from starting at boot.
SERVICES="munge slurmctld slurmd"

case "${1:-run}" in
  run) PKGS="$RUN_PKGS" ;;
  test) PKGS="$RUN_PKGS $TEST_PKGS" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

# Without apt the packages can be neither checked nor installed; CMake then
# names any library that is missing, with the package that holds it.
if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-query >/dev/null 2>&1; then
  echo "install-deps: no apt-get or dpkg-query here, so the packages are not checked; CMake names any library that is missing" >&2
  exit 0
fi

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
       $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi

# Only the daemons this run installed: a copy the machine had before stays
# as its owner set it.
services=""
for s in $SERVICES; do
  case " $missing " in *" $s "*) services="$services $s" ;; esac
done
[ -z "$services" ] && exit 0
if command -v systemctl >/dev/null 2>&1; then
  now=""
  [ -d /run/systemd/system ] && now=--now
  $SUDO systemctl disable $now --quiet $services >"$log" 2>&1 || failed=1
else
  for s in $services; do
    $SUDO update-rc.d "$s" disable >"$log" 2>&1 || { failed=1; break; }
  done
fi
if [ -n "${failed:-}" ]; then
  cat "$log" >&2
  echo "install-deps: could not keep$services from starting at boot" >&2
  exit 1
fi
