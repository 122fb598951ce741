#!/bin/bash
# Statistics from the headless runner: --stats writes the table as CSV (the
# same on any number of threads, and what stats save gives after the same
# run), or its plot for a .png name; --stats-every sets the interval, 0
# takes no samples; bad values and outputs that cannot be written are
# refused.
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
head -c 40 s1.csv | grep -q '^step,settled,mobile,births,deaths,fights' || fail "header: $(head -n1 s1.csv)"
[ "$(tail -n1 s1.csv | cut -d, -f1)" = 1000 ] || fail "last sample: $(tail -n1 s1.csv)"

printf 'calc 1000\n' > run.txt
printf 'stats save cmd.csv\n' > save.txt
"$SIM" --seed 9 --script run.txt --script save.txt > out.txt 2>&1
grep -q '^stats save$' out.txt || fail "stats save: $(cat out.txt)"
"$SIM" --seed 9 --steps 1000 --stats exit.csv > /dev/null 2>&1
cmp cmd.csv exit.csv || fail "--stats differs from stats save"

"$SIM" --seed 9 --steps 1000 --stats plot.png > /dev/null 2>&1
[ "$(identify -format '%w %h' plot.png)" = "656 280" ] || fail "plot size $(identify -format '%w %h' plot.png)"
printf 'stats plot cmd.png\n' > plot.txt
"$SIM" --seed 9 --script run.txt --script plot.txt > /dev/null 2>&1
cmp plot.png cmd.png || fail "--stats FILE.png differs from stats plot"

"$SIM" --seed 9 --steps 300 --stats none.csv --stats-every 0 > /dev/null 2>&1
[ "$(wc -l < none.csv)" = 1 ] || fail "sampling off: $(cat none.csv)"

for bad in -1 abc 1x; do
  status=0; "$SIM" --steps 1 --stats-every "$bad" > /dev/null 2>&1 || status=$?
  [ $status = 2 ] || fail "--stats-every $bad: exit $status"
done
mkdir dir.csv
status=0; "$SIM" --steps 1 --stats dir.csv > /dev/null 2> err.txt || status=$?
[ $status = 1 ] && grep -q "cannot write 'dir.csv'" err.txt || fail "--stats on a folder: $status $(cat err.txt)"
echo PASS
