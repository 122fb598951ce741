#!/bin/bash
# The living at the end of a run: the genotype table, the lineage table's
# alive column, the tree of the living and the run record's common ancestor
# and phylogenetic diversity agree with an independent reading of a
# snapshot and the full table, whatever the number of threads; DendroPy and
# Biopython read the living Newick; the console commands write what the
# runner's options write and refuse what they cannot do.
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

# seed 2: one line of descent is left, with a common ancestor below its
# founder; seed 5: several founder lines are alive, so no common ancestor.
for w in "2 12 6 20000" "5 16 8 3000"; do
  set -- $w
  for t in 1 4; do
    d=s$1t$t
    mkdir "$d"
    (cd "$d" && "$SIM" --seed "$1" --width "$2" --height "$3" --steps "$4" --threads $t --lineage full.csv \
      --lineage-living live.csv --lineage-living live.nwk --genotypes g.csv --snapshot snap.txt \
      --record rec.json > /dev/null 2>&1) || fail "seed $1 on $t threads"
  done
  for f in full.csv live.csv live.nwk g.csv; do
    cmp "s${1}t1/$f" "s${1}t4/$f" || fail "seed $1: $f depends on the thread count"
  done
  "$PY" "$SRC/tests/cli/living_check.py" s${1}t1/{snap.txt,g.csv,full.csv,live.csv,rec.json} > check.txt 2>&1 ||
    fail "seed $1: $(cat check.txt)"
  "$PY" "$SRC/tests/cli/phylogeny_check.py" s${1}t1/live.csv s${1}t1/live.nwk > check.txt 2>&1 ||
    fail "seed $1 living Newick: $(cat check.txt)"
done
grep -q '"common_ancestor_step": [0-9]' s2t1/rec.json || fail "seed 2: no common ancestor"
grep -q '"common_ancestor_step": null' s5t1/rec.json || fail "seed 5: a common ancestor of several lines"

# The console writes what the options write, and the lineage reply gives
# the record's measures.
printf 'history on\ncalc 20000\n' > run.txt
printf 'genotypes save g.csv\nlineage save "l ive.nwk" living\nlineage\n' > save.txt
"$SIM" --seed 2 --width 12 --height 6 --script run.txt --script save.txt > out.txt 2> /dev/null
cmp g.csv s2t1/g.csv || fail "genotypes save differs from --genotypes"
cmp "l ive.nwk" s2t1/live.nwk || fail "lineage save living differs from --lineage-living"
step=$(sed -n 's/.*"common_ancestor_step": \([0-9]*\).*/\1/p' s2t1/rec.json)
gen=$(sed -n 's/.*"common_ancestor_generation": \([0-9]*\).*/\1/p' s2t1/rec.json)
pd=$(sed -n 's/.*"phylogenetic_diversity_steps": \([0-9]*\).*/\1/p' s2t1/rec.json)
living=$(($(wc -l < g.csv) - 1))
grep -q "^genotypes save $living living $living genotypes\$" out.txt || fail "genotypes reply: $(cat out.txt)"
grep -q "^lineage save living $(($(wc -l < s2t1/live.csv) - 1)) individuals 1 roots\$" out.txt ||
  fail "lineage save living reply: $(cat out.txt)"
grep -q "^lineage [0-9]* births $living living common ancestor step $step generation $gen diversity $pd steps\$" \
  out.txt || fail "lineage reply: $(cat out.txt)"

# Refused lines: one reason, no file written, the old one kept.
echo old > old.csv
printf 'genotypes\ngenotypes save old.csv extra\nlineage save old.csv alive\nlineage save old.csv living x\n' > bad.txt
"$SIM" --seed 2 --width 12 --height 6 --script run.txt --script bad.txt > out.txt 2> /dev/null
grep -q '^genotypes cannot save: no file named (genotypes save FILE.csv)$' out.txt || fail "no name: $(cat out.txt)"
[ "$(grep -c '^genotypes cannot save old.csv: "extra" follows the file name' out.txt)" = 1 ] ||
  fail "genotypes stray word: $(cat out.txt)"
grep -q '^lineage cannot save old.csv: "alive" follows the file name' out.txt || fail "lineage stray: $(cat out.txt)"
grep -q '^lineage cannot save old.csv: "x" follows the file name' out.txt || fail "after living: $(cat out.txt)"
[ "$(cat old.csv)" = old ] || fail "a refused line wrote the file"

# Recording off: nothing measured, and the record says so.
"$SIM" --seed 2 --width 12 --height 6 --steps 500 --record off.json --genotypes off.csv > /dev/null 2>&1
grep -q '"phylogenetic_diversity_steps": null' off.json || fail "diversity without recording: $(cat off.json)"
grep -q '"common_ancestor_step": null' off.json || fail "ancestor without recording"
echo "PASS"
