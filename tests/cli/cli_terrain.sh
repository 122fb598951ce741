#!/bin/bash
# Environment maps and founders from files, end to end through the runner:
# the default world's map given back with --terrain is the default world
# (its stored digest), a world built from another map resumes from a world
# file to the uninterrupted run, a map set mid-run by a script is kept by
# the world file, founders come from a tag save file and a world file, and
# bad maps and founder files stop the runner with status 2 and one line.
# Usage: cli_terrain.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/runner_lib.sh"
SRC=$(realpath "$2")
cd "$WORK" || exit 1
digest() { sha256sum "$1" | cut -d' ' -f1; }

# The default world's map in both forms.
printf 'world terrain save default.txt\nworld terrain save default.png\n' >save.txt
run save --seed 1 --steps 0 --script save.txt
ok save
grep -q '^rect 120 0 130 36 flv 0 poi 30 stock 100$' default.txt || fail "default map: $(head -5 default.txt)"

# Each form gives the default world byte for byte: the stored digest.
want=$(awk '$1 == 160 && $2 == 80 && $3 == "0x25e5c131" && $4 == 2000 {print $5}' "$SRC/tests/golden/snapshots.txt")
for form in txt png; do
    run "default_$form" --seed 0x25e5c131 --steps 2000 --threads 3 --terrain "default.$form" --snapshot "d_$form.snap"
    ok "default_$form"
    [ "$(digest "d_$form.snap")" = "$want" ] || fail "--terrain default.$form does not give the default world"
done

# Another map, with values only the text form holds and a map of another
# size, scaled by nearest cell: built, run, saved and resumed equals the
# uninterrupted run.
cat >odd.txt <<'MAP'
morvane terrain 1
size 8 4   # scaled to the world
rect 0 0 3 1 poi 12.345678901234567 # upper left
rect 4 2 7 3 flv 77.7 stock 150
rect 2 0 5 3 stock 0.1
MAP
SIZE=(--width 48 --height 24 --seed 0xbeef --terrain odd.txt)
run straight "${SIZE[@]}" --steps 900 --threads 2 --snapshot straight.snap
run first "${SIZE[@]}" --steps 400 --save w.world
run second --load w.world --steps 500 --threads 3 --snapshot resumed.snap
ok straight
ok first
ok second
cmp -s straight.snap resumed.snap || fail "a world built from a map does not resume to the uninterrupted run"
printf 'world terrain save odd_world.txt\n' >save_odd.txt
run odd_save --load w.world --steps 0 --script save_odd.txt
ok odd_save
grep -q '^rect 0 0 11 11 flv 0 poi 12.345678901234567 stock 100$' odd_world.txt ||
    fail "the saved map does not hold the map's cells: $(head -4 odd_world.txt)"
printf 'world terrain save odd.png\n' >save_png.txt
run odd_png --load w.world --steps 0 --script save_png.txt
grep -q 'cannot save terrain odd.png: cell 0 0 has poi 12.345678901234567' odd_png.out ||
    fail "a PNG that would not read back is not refused: $(cat odd_png.out)"
[ -e odd.png ] && fail "the refused PNG was written"
# The saved map rebuilds the terrain exactly: the world from it is the same.
run rebuilt --width 48 --height 24 --seed 0xbeef --terrain odd_world.txt --steps 900 --snapshot rebuilt.snap
cmp -s straight.snap rebuilt.snap || fail "the saved map does not rebuild the world's terrain"

# A change mid-run from a script: set at step 300 in place, kept by the
# world file, so resuming a world saved after the change gives the same.
# (A script's run starts when the script ends, so the change is a second script.)
printf 'calc to 300\n' >to300.txt
printf 'world terrain odd.txt\ncalc to 700\n' >shift.txt
run shift --width 48 --height 24 --seed 0xbeef --script to300.txt --script shift.txt --snapshot shift.snap
grep -q 'world terrain odd.txt scaled from 8 4 at step 300' shift.out || fail "mid-run reply: $(cat shift.out)"
run upto --width 48 --height 24 --seed 0xbeef --steps 300 --save s300.world
run after --load s300.world --terrain odd.txt --steps 400 --snapshot after.snap
ok upto
ok after
cmp -s shift.snap after.snap || fail "a map set at step 300 by a script differs from --terrain on the world of step 300"
cmp -s shift.snap straight.snap && fail "the mid-run change made no difference"

# Founders from a tag save file: one evolved agent against fifteen fresh
# founders; from a world file: its most common genomes.
printf 'seed 5\ncalc 3000\n' >evolve.txt
printf 'pick 2 12\ntag set\npick 0 0\ntag set\ntag save tags.txt\nworld save evolved.world\n' >keep.txt
run evolve --width 48 --height 24 --script evolve.txt --script keep.txt
ok evolve
echo '# lost 2' >>tags.txt
run tagf --width 48 --height 24 --seed 9 --founders tags.txt --steps 0 --snapshot tagf.snap
ok tagf
grep -q "founders 'tags.txt': 2 from the tag save file, 1 entries lost or not alive skipped" tagf.err ||
    fail "tag founders line: $(cat tagf.err)"
run worldf --width 48 --height 24 --seed 9 --founders evolved.world --steps 500
ok worldf
grep -q "founders 'evolved.world': 16 most common of" worldf.err || fail "world founders line: $(cat worldf.err)"

# Bad maps and founder files: status 2, one line, nothing ran.
printf 'morvane terrain 1\nsize 8 4\nrect 0 0 8 3 poi 1\n' >outside.txt
printf 'morvane terrain 1\nsize 8 4\nrect 0 0 1 1 poi nan\n' >nan.txt
printf 'loadtype tag\n# lost 0\n' >lost.txt
mkfifo pipe
for bad in "--terrain missing.txt" "--terrain outside.txt" "--terrain nan.txt" "--terrain pipe" \
    "--terrain tags.txt" "--founders lost.txt" "--founders default.txt" "--founders pipe"; do
    # shellcheck disable=SC2086
    run bad --seed 1 --steps 10 $bad --snapshot bad.snap
    [ "$(cat bad.rc)" = 2 ] || fail "$bad: status $(cat bad.rc), not 2"
    [ "$(wc -l <bad.err)" = 1 ] || fail "$bad: not one line: $(cat bad.err)"
    [ -e bad.snap ] && fail "$bad: the run went on"
done
run badload --load w.world --founders tags.txt
[ "$(cat badload.rc)" = 2 ] || fail "--founders with --load: status $(cat badload.rc)"

[ "$FAILS" = 0 ] && echo "cli_terrain: all passed"
exit "$FAILS"
