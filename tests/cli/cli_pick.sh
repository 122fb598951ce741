#!/bin/bash
# The whole archive cycle as a script in the headless runner: record, run,
# pick a settled agent by its cell, tag its history, rebuild the world from
# the same seed, replay, save the tags. Every ancestor is captured in the
# replay, and the chain is the one the lineage export gives for that agent.
# A pick outside the world clears the pick, as a click outside does.
set -euo pipefail
BUILD=$1
SIM=$(cd "$BUILD" && pwd)/morvane-sim
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A living settled agent of generation 4 or more at step 1500 of seed 5.
"$SIM" --seed 5 --steps 1500 --snapshot snap.txt > /dev/null
read -r ID COL ROW SUB <<<"$(awk '/^snapshot /{w=$2} /^rec /{st=$4} /^agent /{a=$2} /^cid /{c=$2;p=$4}
  /^gn /{if (st>=6 && st<=8 && substr($4,1,1)=="1" && $2>=4) {print a, c%w, int(c/w), p; exit}}' snap.txt)"
[ -n "$SUB" ] || fail "no agent to pick"

printf 'seed 5\nhistory on\ncalc 1500\n' > record.txt
printf 'pick %s %s %s\ntag history\nlineage save chain.csv\nreset\ncalc 1500\n' "$COL" "$ROW" "$SUB" > replay.txt
printf 'tag save tags.txt\npick 160 0\ntag set\npick -1 5 2\ntag history\n' > save.txt
for t in 1 3; do
  "$SIM" --threads $t --script record.txt --script replay.txt --script save.txt > out.txt
  grep -q "^pick $COL $ROW $SUB S $ID\$" out.txt || fail "pick reply: $(cat out.txt)"
  added=$(sed -n 's/^tag add \([0-9]*\) entr.*/\1/p' out.txt)
  [ "${added:-0}" -ge 5 ] || fail "tag history added ${added:-nothing}"
  grep -q '^tag save$' out.txt || fail "not saved: $(cat out.txt)"
  [ "$(grep -c '^tag please select agent\.$' out.txt)" = 2 ] || fail "a pick outside still picks: $(cat out.txt)"
  grep -q '^pick 160 0 0 outside$' out.txt || fail "outside reply: $(cat out.txt)"
  # Every entry was captured in the replay, oldest first, the picked one last.
  ! grep -q '^# lost' tags.txt || fail "$t threads: ancestors not captured"
  grep '^id ' tags.txt | awk '{print $2, $4}' > tagged.txt
  [ "$(wc -l < tagged.txt)" = "$added" ] || fail "$added added, $(wc -l < tagged.txt) saved"
  [ "$(tail -n1 tagged.txt | cut -d' ' -f1)" = "$ID" ] || fail "the last entry is not the picked agent"
  # The same line of descent in the lineage export, root first.
  "$PY" - "$ID" chain.csv > exported.txt <<'PY'
import csv, sys
rows = {int(r['id']): r for r in csv.DictReader(open(sys.argv[2]))}
me = [i for i, r in rows.items() if r['record'] == sys.argv[1]]
node = max(me, key=lambda i: int(rows[i]['epoch']))
line = []
while True:
    line.append(f"{rows[node]['record']} {rows[node]['epoch']}")
    anc = rows[node]['ancestor_list']
    if anc in ('[]', '[none]'):
        break
    node = int(anc[1:-1])
print('\n'.join(reversed(line)))
PY
  diff -u exported.txt tagged.txt >&2 || fail "$t threads: the tags are not the exported line of descent"
done
echo "PASS"
