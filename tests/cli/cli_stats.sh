#!/bin/bash
# Statistics from the headless runner: --stats writes the table as CSV (the
# same on any number of threads, and what stats save gives after the same
# run), or its plot for a .png name; --stats-every sets the interval, 0
# takes no samples; bad values and outputs that cannot be written are
# refused. The CSV at exit ends with a partial row for the last step, which
# stays out of the table a saved world keeps, and a loaded table keeps its
# interval when a smaller one is asked; a loaded world that samples nothing
# is said to.
set -euo pipefail
BUILD=$1
SIM=$(cd "$BUILD" && pwd)/morvane-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

for t in 1 4; do
  "$SIM" --seed 9 --steps 1000 --threads $t --stats "s$t.csv" --stats-every 50 > /dev/null 2>&1
done
cmp s1.csv s4.csv || fail "the table depends on the thread count"
[ "$(wc -l < s1.csv)" = 22 ] || fail "samples at 0, 50, ..., 1000: $(wc -l < s1.csv) lines"
head -n1 s1.csv | grep -q '^step,interval,settled,mobile,births,deaths,fights' || fail "header: $(head -n1 s1.csv)"
[ "$(tail -n1 s1.csv | cut -d, -f1)" = 1000 ] || fail "last sample: $(tail -n1 s1.csv)"

printf 'calc 1000\n' > run.txt
printf 'stats save cmd.csv\n' > save.txt
"$SIM" --seed 9 --script run.txt --script save.txt > out.txt 2>&1
grep -q '^stats save$' out.txt || fail "stats save: $(cat out.txt)"
"$SIM" --seed 9 --steps 1000 --stats exit.csv > /dev/null 2>&1
cmp cmd.csv exit.csv || fail "--stats differs from stats save"

"$SIM" --seed 9 --steps 1000 --stats plot.png > /dev/null 2>&1
[ "$(identify -format '%w %h' plot.png)" = "760 294" ] || fail "plot size $(identify -format '%w %h' plot.png)"
printf 'stats plot cmd.png\n' > plot.txt
"$SIM" --seed 9 --script run.txt --script plot.txt > /dev/null 2>&1
cmp plot.png cmd.png || fail "--stats FILE.png differs from stats plot"

"$SIM" --seed 9 --steps 300 --stats none.csv --stats-every 0 > /dev/null 2>&1
[ "$(wc -l < none.csv)" = 1 ] || fail "sampling off: $(cat none.csv)"
# A world saved with sampling off resumes with it off: --stats says so
# rather than writing a header alone in silence.
"$SIM" --seed 9 --steps 300 --stats-every 0 --save off.world > /dev/null 2>&1
"$SIM" --load off.world --steps 100 --stats off.csv > /dev/null 2> err.txt
[ "$(wc -l < off.csv)" = 1 ] && grep -q 'the loaded world samples no statistics;.*unless --stats-every N is given' err.txt \
  || fail "sampling off on load: $(cat err.txt)"
"$SIM" --load off.world --steps 100 --stats on.csv --stats-every 50 > /dev/null 2> err.txt
[ "$(wc -l < on.csv)" = 3 ] && ! grep -q 'samples no statistics' err.txt || fail "sampling asked on load: $(cat err.txt)"

# A run that ends between samples: its last row is the last step, covering
# the steps since the sample before, so the births of the rows add up to
# the births of the lineage (every individual but the founders).
"$SIM" --seed 9 --width 40 --height 20 --steps 3050 --stats part.csv --lineage tree.csv --save part.world \
  > /dev/null 2>&1
[ "$(tail -n1 part.csv | cut -d, -f1,2)" = 3050,50 ] || fail "partial row: $(tail -n1 part.csv)"
[ "$(tail -n2 part.csv | head -n1 | cut -d, -f1,2)" = 3000,100 ] || fail "row before: $(tail -n2 part.csv)"
births=$(awk -F, 'NR > 1 { n += $5 } END { print n }' part.csv)
born=$(grep -vc ',\[\],' tree.csv); born=$((born - 1))
[ "$births" = "$born" ] || fail "births in the rows $births, in the lineage $born"
# The partial row is not in the world's table: resumed, the table is the
# one of the run without the stop.
"$SIM" --load part.world --steps 950 --stats resumed.csv > /dev/null 2>&1
"$SIM" --seed 9 --width 40 --height 20 --steps 4000 --stats straight.csv > /dev/null 2>&1
cmp resumed.csv straight.csv || fail "the resumed table differs from the straight one"

# A table thinned to every 4 steps (at 4,096 and 8,192 samples) keeps that
# interval on a loaded world asked for every 1, from the runner and from the
# console, and says so; the rows are those of the run without the stop.
"$SIM" --seed 9 --width 16 --height 8 --steps 9001 --stats-every 1 --save thin.world > /dev/null 2>&1
"$SIM" --seed 9 --width 16 --height 8 --steps 10000 --stats-every 1 --stats thin.csv > /dev/null 2>&1
"$SIM" --load thin.world --steps 999 --stats-every 1 --stats thin-resumed.csv > /dev/null 2> err.txt
grep -q 'the loaded statistics table samples every 4 steps; it keeps that interval rather than --stats-every 1' \
  err.txt || fail "no word of the kept interval: $(cat err.txt)"
cmp thin-resumed.csv thin.csv || fail "the resumed thinned table mixes intervals"
printf 'stats every 1\ncalc 999\n' > every1.txt
"$SIM" --load thin.world --script every1.txt --stats thin-console.csv > out.txt 2>&1
grep -q "^stats every 4 kept: the loaded table's interval$" out.txt || fail "stats every 1: $(grep '^stats' out.txt)"
cmp thin-console.csv thin.csv || fail "the console's stats every 1 mixes intervals"

for bad in -1 abc 1x; do
  status=0; "$SIM" --steps 1 --stats-every "$bad" > /dev/null 2>&1 || status=$?
  [ $status = 2 ] || fail "--stats-every $bad: exit $status"
done
mkdir dir.csv
status=0; "$SIM" --steps 1 --stats dir.csv > /dev/null 2> err.txt || status=$?
[ $status = 1 ] && grep -q "cannot write 'dir.csv'" err.txt || fail "--stats on a folder: $status $(cat err.txt)"
echo PASS
