#!/bin/bash
# The lineage command in the headless runner: a run recorded from step 0 and
# one recorded from later on are exported as a table and a Newick forest that
# a phylogenetics library reads back as the same tree, whatever the number of
# threads; an empty log gives empty files; a file that cannot be written is
# reported and leaves the old one.
set -euo pipefail
BUILD=$1
SRC=$2
SIM=$(cd "$BUILD" && pwd)/morvane-sim
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Recording from step 0, on one and on four threads: the same files.
printf 'history on\ncalc 2000\n' > run.txt
printf 'lineage save t.csv\nlineage save t.nwk\n' > save.txt
for t in 1 4; do
  mkdir "t$t"
  (cd "t$t" && "$SIM" --seed 7 --threads $t --script ../run.txt --script ../save.txt > out.txt)
done
cmp t1/t.csv t4/t.csv || fail "the table depends on the thread count"
cmp t1/t.nwk t4/t.nwk || fail "the Newick depends on the thread count"
grep -q '^lineage save [0-9]* individuals 16 roots$' t1/out.txt || fail "reply: $(cat t1/out.txt)"
"$PY" "$SRC/tests/cli/phylogeny_check.py" t1/t.csv t1/t.nwk > check.txt || fail "from step 0: $(cat check.txt)"
# Founders are the roots and have no parent row of their own.
[ "$(grep -c ',\[\],0,' t1/t.csv)" = 16 ] || fail "not 16 founder roots"

# Recording from step 1000: agents born before it are roots with their epoch.
printf 'calc 1000\n' > early.txt
printf 'history on\ncalc 2000\n' > late.txt
"$SIM" --seed 7 --script early.txt --script late.txt --script save.txt > out.txt
"$PY" "$SRC/tests/cli/phylogeny_check.py" t.csv t.nwk > check.txt || fail "from step 1000: $(cat check.txt)"
grep -q ',\[\],[1-9][0-9]*,' t.csv || fail "no root born before recording began"

# The log keeps each world's births apart: a world the script leaves for
# another adds nothing to the export, a replay of the same seed adds only
# the births it repeats, and coming back to a world finds its births again.
# Each gives exactly the births of the world run alone.
printf 'calc 1500\n' > c1500.txt
printf 'seed 9\ncalc 1500\n' > s9.txt
printf 'seed 0x1234\ncalc 700\n' > s1234.txt
printf 'seed 9\ncalc 1000\n' > s9short.txt
printf 'reset\ncalc 1000\n' > replay.txt
"$SIM" --seed 9 --script c1500.txt --lineage alone.csv > /dev/null
"$SIM" --seed 9 --script c1500.txt --lineage alone.nwk > /dev/null
"$SIM" --seed 0x1234 --script c1500.txt --script s9.txt --lineage mix.csv > /dev/null
cmp alone.csv mix.csv || fail "a discarded world's births are in the table ($(wc -l < mix.csv) rows, alone $(wc -l < alone.csv))"
"$SIM" --seed 0x1234 --threads 4 --script c1500.txt --script s9.txt --lineage mix.nwk > /dev/null
cmp alone.nwk mix.nwk || fail "a discarded world's births are in the Newick"
"$SIM" --seed 9 --script c1500.txt --script replay.txt --lineage replay.csv > /dev/null
# The replay ends at step 1000, with other agents alive: the births alone.
births() { cut -d, -f1-6 "$1"; }
cmp <(births alone.csv) <(births replay.csv) || fail "a replay of the same seed changed the table"
"$SIM" --seed 9 --script c1500.txt --script s1234.txt --script s9short.txt --lineage back.csv > /dev/null
cmp <(births alone.csv) <(births back.csv) || fail "coming back to a world lost or mixed births"
printf 'lineage\nlineage save m.csv\n' > query.txt
"$SIM" --seed 0x1234 --script c1500.txt --script s9.txt --script query.txt --lineage unused.csv > out.txt
grep -q "^lineage $(($(wc -l < alone.csv) - 17)) births [0-9]* living .* diversity [0-9]* steps\$" out.txt || fail "births of the running world: $(cat out.txt)"
cmp alone.csv m.csv || fail "lineage save mixed the worlds"
# After a replay the log holds the births it repeats twice: the reply counts
# each birth once, as the table does (its rows less the header and roots).
printf 'lineage\n' > ask.txt
"$SIM" --seed 9 --script c1500.txt --script replay.txt --script ask.txt --lineage r.csv > out.txt
grep -q "^lineage $(($(wc -l < r.csv) - 1 - $(grep -c ',\[\],' r.csv))) births " out.txt || fail "births after a replay: $(cat out.txt)"

# Deaths are logged beside births: the dead carry their death step, the
# living none, and a run saved and resumed on other threads writes the
# table of the run that never stopped, death steps included.
"$SIM" --seed 9 --width 64 --height 32 --steps 1500 --lineage whole.csv > /dev/null
"$SIM" --seed 9 --width 64 --height 32 --steps 800 --threads 4 --lineage half.csv --save half.world > /dev/null
"$SIM" --load half.world --steps 700 --lineage resumed.csv > /dev/null
[ "$(awk -F, 'NR > 1 && $4 != "" && $9 == 0' whole.csv | wc -l)" -gt 1000 ] || fail "few deaths in the table"
[ -z "$(awk -F, 'NR > 1 && ($4 != "") != ($9 == 0)' whole.csv)" ] || fail "the dead without a death step, or the living with one"
[ -z "$(awk -F, 'NR > 1 && $4 != "" && $4 < $3' whole.csv)" ] || fail "a death before its birth"
cmp whole.csv resumed.csv || fail "the resumed run's table differs"

# Recording off, empty log: the header alone and the empty tree.
printf 'lineage\nlineage save e.csv\nlineage save e.nwk\n' > empty.txt
"$SIM" --seed 7 --script empty.txt > out.txt
grep -q '^lineage 0 births$' out.txt || fail "status: $(cat out.txt)"
grep -q '^lineage save 0 individuals 0 roots$' out.txt || fail "empty save: $(cat out.txt)"
[ "$(cat e.csv)" = "id,ancestor_list,origin_time,destruction_time,record,epoch,founder_line,generation,alive" ] || fail "empty table: $(cat e.csv)"
[ "$(cat e.nwk)" = ";" ] || fail "empty tree: $(cat e.nwk)"
"$PY" "$SRC/tests/cli/phylogeny_check.py" e.csv e.nwk > check.txt || fail "empty: $(cat check.txt)"

# A target that cannot be written: a reply naming the file and why, the old
# file kept, and the runner's status says an output was lost.
mkdir dir.csv
echo old > old.txt
printf 'history on\ncalc 100\n' > run100.txt
printf 'lineage save dir.csv\nlineage save old.txt\nlineage save no/such.nwk\nlineage save\n' > bad.txt
rc=0
"$SIM" --seed 7 --script run100.txt --script bad.txt > out.txt 2> /dev/null || rc=$?
[ "$rc" = 1 ] || fail "failed saves: exit $rc, not 1"
grep -q '^lineage cannot save dir.csv: Is a directory$' out.txt || fail "folder: $(cat out.txt)"
grep -q '^lineage cannot save old.txt: the name must end in .csv, .nwk or .newick$' out.txt ||
  fail "unknown format: $(cat out.txt)"
grep -q '^lineage cannot save no/such.nwk: No such file or directory$' out.txt || fail "no folder: $(cat out.txt)"
grep -q '^lineage cannot save: no file named$' out.txt || fail "save without a name: $(cat out.txt)"
[ "$(cat old.txt)" = old ] || fail "the old file was touched"
echo "PASS"
