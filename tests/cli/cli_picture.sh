#!/bin/bash
# Pictures and recordings from the headless runner: the picture command and
# --picture give the same PNG of the colour layer shown; --frames writes a
# numbered sequence every N steps whose last frame is that picture, on any
# number of threads; --lineage exports what lineage save gives after
# recording from step 0, also when a script rebuilds the world; outputs that
# cannot be written are reported and leave old files alone.
set -euo pipefail
BUILD=$1
SIM=$(cd "$BUILD" && pwd)/morvane-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
size() { identify -format '%w %h' "$1"; }

# The command: the layer shown by default, or the one named, scaled.
printf 'calc 1000\n' > run.txt
printf 'picture save shown.png\npicture save sp.png species land 3\ncolor 1 1\npicture save c.png\npicture\n' > pic.txt
"$SIM" --seed 9 --script run.txt --script pic.txt --picture exit.png > out.txt
grep -q '^picture save identity land 160x80$' out.txt || fail "default picture: $(cat out.txt)"
grep -q '^picture save species land 480x240$' out.txt || fail "named picture: $(cat out.txt)"
grep -q '^picture species land 160x80$' out.txt || fail "status: $(cat out.txt)"
[ "$(size sp.png)" = "480 240" ] || fail "scaled size $(size sp.png)"
cmp c.png exit.png || fail "--picture is not the layer shown at exit"
cmp -s shown.png c.png && fail "the colour mode made no difference"
# Scaled by 3, each cell is a 3 x 3 square of the unscaled picture.
printf 'picture save one.png species land\n' > one.txt
"$SIM" --seed 9 --script run.txt --script one.txt > /dev/null 2>&1
convert sp.png -sample 160x80 ppm:a.ppm
convert one.png ppm:b.ppm
cmp a.ppm b.ppm || fail "the scaled picture is not the picture scaled"

# Frames at steps 0, 250, ..., 1000; the last is the picture at exit.
for t in 1 4; do
  "$SIM" --seed 9 --steps 1000 --threads $t --frames "f$t" --frames-every 250 --picture "end$t.png" > /dev/null
  [ "$(ls "f$t" | tr '\n' ' ')" = "frame_000000.png frame_000001.png frame_000002.png frame_000003.png frame_000004.png " ] ||
    fail "frames: $(ls "f$t")"
  cmp "f$t/frame_000004.png" "end$t.png" || fail "the last frame is not the end"
done
diff -r f1 f4 || fail "the frames depend on the thread count"

# A folder holding an earlier run's frames is refused before anything runs,
# so that no sequence mixes two runs; --frames-replace removes those frames
# (and nothing else) before the run. A frame name that is not a regular file
# is not removed.
echo mine > f1/notes.txt
cp f1/frame_000000.png f1/frame_1234567.png
status=0; "$SIM" --seed 9 --steps 300 --frames f1 --frames-every 250 > out.txt 2> err.txt || status=$?
[ $status = 2 ] && [ "$(wc -l < err.txt)" = 1 ] && grep -q -- "--frames-replace" err.txt ||
  fail "a folder of old frames: $status $(cat err.txt)"
[ ! -s out.txt ] && [ "$(ls f1 | wc -l)" = 7 ] || fail "a refused folder of old frames changed: $(ls f1)"
"$SIM" --seed 9 --steps 300 --frames f1 --frames-every 250 --frames-replace > /dev/null 2>&1 ||
  fail "--frames-replace: exit $?"
[ "$(ls f1 | tr '\n' ' ')" = "frame_000000.png frame_000001.png notes.txt " ] || fail "--frames-replace: $(ls f1)"
cmp f1/frame_000001.png f4/frame_000001.png || fail "--frames-replace: the new frames"
for kind in folder link; do
  mkdir "f5$kind"
  if [ $kind = folder ]; then mkdir "f5$kind/frame_000000.png"; else ln -s ../f4/frame_000000.png "f5$kind/frame_000000.png"; fi
  status=0; "$SIM" --steps 1 --frames "f5$kind" --frames-replace > /dev/null 2>&1 || status=$?
  [ $status = 2 ] && [ -e "f5$kind/frame_000000.png" ] || fail "--frames-replace over a $kind: $status"
done
cmp end1.png shown.png || fail "the same world gave another picture"

# --lineage records from step 0 and writes what lineage save writes.
"$SIM" --seed 9 --steps 1000 --lineage run.nwk > /dev/null 2>&1
printf 'history on\ncalc 1000\n' > rec.txt
printf 'lineage save cmd.nwk\n' > save.txt
"$SIM" --seed 9 --script rec.txt --script save.txt > /dev/null 2>&1
cmp run.nwk cmd.nwk || fail "--lineage differs from lineage save"
# A script that rebuilds the world is recorded from the rebuild's step 0.
printf 'seed 9\ncalc 1000\n' > reseed.txt
"$SIM" --script reseed.txt --lineage reseed.nwk > /dev/null 2>&1
cmp run.nwk reseed.nwk || fail "--lineage lost the births after a rebuild"

# Outputs that cannot be written.
mkdir dir.png
echo old > old.png
mkfifo pipe.png
printf 'picture save dir.png\npicture save no/such.png\npicture save pipe.png\n' > bad.txt
status=0; "$SIM" --seed 9 --script bad.txt > out.txt 2> /dev/null || status=$?
[ $status = 1 ] || fail "failed saves: exit $status, not 1"
grep -q '^picture cannot save dir.png: Is a directory$' out.txt || fail "folder: $(cat out.txt)"
grep -q '^picture cannot save no/such.png: No such file or directory$' out.txt || fail "no folder: $(cat out.txt)"
grep -q '^picture cannot save pipe.png: not a regular file$' out.txt || fail "pipe: $(cat out.txt)"
status=0; "$SIM" --steps 1 --picture dir.png > /dev/null 2> err.txt || status=$?
[ $status = 1 ] && grep -q "cannot write 'dir.png'" err.txt || fail "--picture on a folder: $status $(cat err.txt)"
status=0; "$SIM" --steps 1 --lineage tree.txt > /dev/null 2> err.txt || status=$?
[ $status = 2 ] || fail "--lineage with an unknown format: $status"
touch plain
status=0; "$SIM" --steps 1 --frames plain > /dev/null 2> err.txt || status=$?
[ $status = 1 ] || fail "--frames on a file: $status"
[ "$(cat old.png)" = old ] || fail "an old file was touched"
echo "PASS"
