#!/bin/bash
# A treatment (a map, founders from a file) stays in force for every later
# build: `reset`, `seed` and a tag replay of a founders or map world rebuild
# that world, not the seed's own, whether the treatment came from the
# runner's options or the console; `world founders none` and `world terrain
# default` go back to the seed's own world. Founders taken from named cells
# and the run record naming its map and founders files, with their refusals.
# Usage: cli_treatment.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/runner_lib.sh"
cd "$WORK" || exit 1

SIZE=(--width 48 --height 24)
run evolve "${SIZE[@]}" --seed 5 --steps 2500 --save evolved.world
ok evolve
cat >odd.txt <<'MAP'
morvane terrain 1
size 8 4
rect 0 0 3 1 poi 12.345678901234567
rect 4 2 7 3 flv 77.7 stock 150
MAP

# The worlds as built straight from the treatment, at step 600.
run f_straight "${SIZE[@]}" --seed 9 --founders evolved.world --steps 600 --snapshot f_straight.snap
run m_straight "${SIZE[@]}" --seed 9 --terrain odd.txt --steps 600 --snapshot m_straight.snap
run plain "${SIZE[@]}" --seed 9 --steps 600 --snapshot plain.snap
ok f_straight
ok m_straight
ok plain
cmp -s f_straight.snap plain.snap && fail "the founders made no difference"
cmp -s m_straight.snap plain.snap && fail "the map made no difference"

# A living settled agent of generation 3 or more at step 600 of a snapshot,
# as "column row sub-position".
living_agent() {
    awk '/^snapshot /{w=$2} /^rec /{st=$4} /^cid /{c=$2;p=$4}
      /^gn /{if (st>=6 && st<=8 && substr($4,1,1)=="1" && $2>=3) {print c%w, int(c/w), p; exit}}' "$1"
}

# Each case: name, the straight world, the options, the console lines that
# set the treatment, and the rebuild (reset, or seed 9). The first run
# records births, the replay tags a living agent's ancestry, rebuilds and
# runs again to step 600, where every entry must have been captured and the
# world must be the straight one.
while IFS='|' read -r name straight opts set rebuild; do
    read -r COL ROW SUB <<<"$(living_agent "$straight.snap")"
    [ -n "$SUB" ] || { fail "$name: no agent to pick"; continue; }
    printf '%bhistory on\ncalc 600\n' "$set" >"$name.record.txt"
    printf 'pick %s %s %s\ntag history\n%s\ncalc 600\n' "$COL" "$ROW" "$SUB" "$rebuild" >"$name.replay.txt"
    printf 'tag save %s.tags\n' "$name" >"$name.save.txt"
    # shellcheck disable=SC2086
    run "$name" "${SIZE[@]}" --seed 9 $opts --script "$name.record.txt" --script "$name.replay.txt" \
        --script "$name.save.txt" --snapshot "$name.snap"
    ok "$name"
    added=$(sed -n 's/^tag add \([0-9]*\) entr.*/\1/p' "$name.out")
    [ "${added:-0}" -ge 2 ] || fail "$name: tag history added ${added:-nothing}"
    grep -q '^# lost' "$name.tags" && fail "$name: the replay lost tagged ancestors"
    [ "$(grep -c '^id ' "$name.tags")" = "${added:-0}" ] || fail "$name: not every entry was captured"
    cmp -s "$name.snap" "$straight.snap" || fail "$name: '$rebuild' does not rebuild the treatment's world"
done <<'CASES'
founders_option|f_straight|--founders evolved.world||reset
founders_console|f_straight||world founders evolved.world\n|seed 9
map_option|m_straight|--terrain odd.txt||reset
map_console|m_straight||world terrain odd.txt\n|seed 9
CASES

# Back to the seed's own world: founders none rebuilds with the seed's
# founders, terrain default sets the build's bands in place; a later build
# keeps neither.
printf 'world founders none\nworld terrain default\ncalc 300\n' >back.txt
printf 'reset\ncalc 600\n' >again.txt
run back "${SIZE[@]}" --seed 9 --founders evolved.world --terrain odd.txt --script back.txt --script again.txt \
    --snapshot back.snap
ok back
grep -q "world founders none: the seed's own, seed 00000009 step 0" back.out || fail "none reply: $(cat back.out)"
grep -q 'world terrain default at step 0' back.out || fail "default reply: $(cat back.out)"
cmp -s back.snap plain.snap || fail "founders none and terrain default do not give the seed's own world"

# Founders from named cells of a world file, and the record naming the
# treatment's files with their digests and the cells.
read -r COL ROW _ <<<"$(living_agent f_straight.snap)"
"$BIN" "${SIZE[@]}" --seed 5 --steps 2500 --snapshot evolved.snap >/dev/null 2>&1
read -r ECOL EROW _ <<<"$(living_agent evolved.snap)"
run cells "${SIZE[@]}" --seed 9 --founders evolved.world --founder-cell "$ECOL,$EROW" --founder-cell "$ECOL,$EROW" \
    --founder-place 20,10 --terrain odd.txt --steps 10 --record cells.json
ok cells
grep -q "founders 'evolved.world': 2 at the cells named" cells.err || fail "cells line: $(cat cells.err)"
/usr/bin/python3 - "$ECOL" "$EROW" "$(sha256sum <odd.txt | cut -d' ' -f1)" \
    "$(sha256sum <evolved.world | cut -d' ' -f1)" <<'PY' || fail "the record does not name the treatment"
import json, sys
r = json.load(open("cells.json"))
col, row, terrain, founders = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
assert r["terrain"] == {"path": "odd.txt", "sha256": terrain}, r["terrain"]
assert r["founders"] == {"path": "evolved.world", "sha256": founders, "cells": [[col, row], [col, row]],
                         "places": [[20, 10]]}, r["founders"]
PY
run nocells "${SIZE[@]}" --seed 9 --founders evolved.world --steps 1 --record nocells.json
run none "${SIZE[@]}" --seed 9 --steps 1 --record none.json
/usr/bin/python3 - <<'PY' || fail "the record without named cells or treatment"
import json
r = json.load(open("nocells.json"))
assert r["founders"]["cells"] is None and r["founders"]["places"] is None and r["terrain"] is None, r
r = json.load(open("none.json"))
assert r["founders"] is None and r["terrain"] is None, r
PY

# The console takes the same cells and places and refuses a line that is
# not whole; the places stay for a later reset, as the runner's do.
printf 'world founders evolved.world at %s,%s\nworld founders evolved.world at 1,x\nworld founders evolved.world 3,4\n' \
    "$ECOL" "$EROW" >console_cells.txt
printf 'world founders evolved.world place 30,3 2,2 at 4,4\nworld founders evolved.world place 2,5\n' >>console_cells.txt
run console_cells "${SIZE[@]}" --seed 9 --script console_cells.txt
ok console_cells
grep -q "world founders evolved.world: 1 at the cells named seed 00000009 step 0" console_cells.out ||
    fail "console cells: $(cat console_cells.out)"
grep -q 'cannot read founders evolved.world: "1,x" is not a cell (column,row)' console_cells.out ||
    fail "console bad cell: $(cat console_cells.out)"
grep -q 'cannot read founders evolved.world: "3,4" follows the file name' console_cells.out ||
    fail "console stray word: $(cat console_cells.out)"
grep -q 'cannot read founders evolved.world: "at" is not a cell (column,row)' console_cells.out ||
    fail "console places before cells: $(cat console_cells.out)"
grep -q 'cannot read founders evolved.world: founders 0 and 1 would share cell 2,5' console_cells.out ||
    fail "console shared place: $(cat console_cells.out)"
printf 'world founders evolved.world place 30,3 20,20\ncalc 300\n' >placed_console.txt
printf 'reset\ncalc 300\n' >placed_again.txt
run placed "${SIZE[@]}" --seed 9 --founders evolved.world --founder-place 30,3 --founder-place 20,20 --steps 300 \
    --snapshot placed.snap
run placed_console "${SIZE[@]}" --seed 9 --script placed_console.txt --script placed_again.txt \
    --snapshot placed_console.snap
ok placed
ok placed_console
tr '\n' ' ' <placed_console.out | grep -q 'most common .*, 2 at the  *places given seed 00000009 step 0' ||
    fail "places reply: $(cat placed_console.out)"
cmp -s placed.snap placed_console.snap || fail "the console's places and a reset do not give the runner's world"
"$BIN" "${SIZE[@]}" --seed 9 --founders evolved.world --steps 300 --snapshot unplaced.snap >/dev/null 2>&1
cmp -s placed.snap unplaced.snap && fail "the places made no difference"

# A founder's cell at step 0 holds a mobile agent alone, which is taken;
# the cell beside it holds none.
run young "${SIZE[@]}" --seed 9 --steps 0 --save young.world
run mobile "${SIZE[@]}" --seed 3 --founders young.world --founder-cell 2,2 --steps 5
ok young
ok mobile

# Refused cells: status 2, one line, nothing ran.
printf 'loadtype tag\n# lost 1\n' >tag1.txt
many=()
for i in $(seq 17); do many+=(--founder-cell "$ECOL,$EROW"); done
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086
    run bad "${SIZE[@]}" --seed 1 --steps 10 $args --snapshot bad.snap
    [ "$(cat bad.rc)" = 2 ] || fail "$what: status $(cat bad.rc), not 2: $(cat bad.err)"
    [ "$(wc -l <bad.err)" = 1 ] || fail "$what: not one line: $(cat bad.err)"
    [ -e bad.snap ] && fail "$what: the run went on"
done <<CASES
a cell outside the world|--founders evolved.world --founder-cell 48,0
a cell holding no living agent|--founders young.world --founder-cell 2,2 --founder-cell 0,0
not a cell|--founders evolved.world --founder-cell 3:4
a cell without founders|--founder-cell 3,4
a tag save file's cells|--founders tag1.txt --founder-cell 3,4
more than sixteen cells|--founders evolved.world ${many[*]}
a place outside the world|--founders evolved.world --founder-place 0,24
a place another founder keeps|--founders evolved.world --founder-place 2,5
two founders on one place|--founders evolved.world --founder-place 7,7 --founder-place 7,7
a place without founders|--founder-place 7,7
CASES

[ "$FAILS" = 0 ] && echo "cli_treatment: all passed"
exit "$FAILS"
