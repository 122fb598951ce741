#!/bin/bash
# Treatments: terrain maps, founders files and script lists in a sweep file
# expand to the product with the seeds; each run's folder name carries the
# digest of its files, its record their paths and SHA-256, and its runner
# gets them as they are (hostile names too); gather groups the rows by
# treatment and the plot compares them. A missing treatment file is refused
# before anything runs, a file edited after the plan is not run, and a run
# with a map or founders continues from its checkpoint to the outputs of a
# run that never stopped.
# Usage: sweep_treatments.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
sha() { sha256sum "$1" | cut -c1-64; }
run_sweep() { "$SWEEP" run --sim "$SIM" --cores 4 "$@"; }

# The default map, a harsher one (poison everywhere), and a world whose
# genomes found others.
printf 'world terrain save default.txt\n' >save.txt
"$SIM" --steps 0 --script save.txt >/dev/null 2>&1 || fail "the default map was not saved"
(cat default.txt && printf '\nrect 0 0 159 79 poi 40\n') >harsh.txt
"$SIM" --seed 5 --width 32 --height 16 --steps 300 --save evo.world >/dev/null 2>&1 || fail "evo.world"
printf 'calc 10\n' >one.txt
printf 'calc 20\n' >two.txt

# The product, by name: 2 maps x 2 founders x 2 script lists x 2 seeds.
cat >plan.toml <<'TOML'
seeds = [1, 2]
sizes = ["32x16"]
steps = 40
terrain = ["default.txt", "harsh.txt"]
founders = ["", "evo.world"]
scripts = [["one.txt", "two.txt"], []]
TOML
run_sweep --dry-run plan.toml --out plan >plan.out 2>&1 || fail "dry run: $(cat plan.out)"
c=-c$(printf '%s\n%s' "$WORK/one.txt" "$WORK/two.txt" | sha256sum | cut -c1-8)
want=""
for m in default.txt harsh.txt; do
    for f in "" "-f$(sha evo.world | cut -c1-8)"; do
        for s in "$c" ""; do
            for seed in 1 2; do want="$want w32-h16-n40-t1-s0000000$seed$s-m$(sha $m | cut -c1-8)$f"; done
        done
    done
done
got=$("$PY" -c 'import json, sys; print("", *[r["name"] for r in json.load(open(sys.argv[1]))["runs"]])' plan/plan.json)
[ "$got" = "$want" ] || fail "the product's names: $got, not $want"
grep -c -- "--terrain $WORK/harsh.txt --founders $WORK/evo.world" plan.out | grep -qx 4 ||
    fail "the runner commands do not carry the map and founders: $(cat plan.out)"
grep -q -- '--script .* --terrain .*--checkpoint' plan.out && fail "a row with scripts keeps a checkpoint"

# A sweep run: its records, its gathered table, its plot.
cat >treat.toml <<'TOML'
seeds = [1, 2]
sizes = ["32x16"]
steps = 60
terrain = ["default.txt", "harsh.txt"]
founders = ["", "evo.world"]
writes = ["record", "stats"]
stats_every = 20
TOML
run_sweep treat.toml >treat.out 2>&1 && grep -q '^finished 8 stopped 0 failed 0 missing 0$' treat.out ||
    fail "the treatment sweep: $(cat treat.out)"
"$PY" - "$WORK" <<'PYEOF' || fail "records of the treatment sweep"
import glob, hashlib, json, os, sys
work = sys.argv[1]
sha = lambda p: hashlib.sha256(open(p, "rb").read()).hexdigest()
records = sorted(glob.glob(work + "/treat/runs/*/record.json"))
assert len(records) == 8, records
for p in records:
    name = os.path.basename(os.path.dirname(p))
    t = json.load(open(p))["sweep"]["treatment"]
    assert t["scripts"] == [], t
    assert t["terrain"]["sha256"] == sha(t["terrain"]["path"]) and "-m" + t["terrain"]["sha256"][:8] in name, (name, t)
    if t["founders"] is None:
        assert "-f" not in name, name
    else:
        assert t["founders"] == {"path": work + "/evo.world", "sha256": sha(work + "/evo.world")}, t
        assert name.endswith("-f" + t["founders"]["sha256"][:8]), name
PYEOF
h=$(sha harsh.txt | cut -c1-8)
f=$(sha evo.world | cut -c1-8)
"$SIM" --seed 2 --width 32 --height 16 --steps 60 --terrain harsh.txt --founders evo.world --stats hand.csv --stats-every 20 >/dev/null 2>&1
cmp -s hand.csv "treat/runs/w32-h16-n60-t1-s00000002-m$h-f$f/stats.csv" ||
    fail "a treated run's statistics differ from the runner's by hand"
cmp -s hand.csv "treat/runs/w32-h16-n60-t1-s00000002-m$(sha default.txt | cut -c1-8)-f$f/stats.csv" &&
    fail "the map made no difference (the test shows nothing)"
"$SWEEP" gather treat >gather.out 2>&1 || fail "gather: $(cat gather.out)"
grep -q '^plotted 4 treatments in 1 world size into ' gather.out || fail "the plot: $(cat gather.out)"
[ -s treat/gathered.png ] || fail "no gathered.png"
"$PY" - "$WORK" "$h" <<'PYEOF' || fail "gathered.csv by treatment"
import collections, csv, sys
work, h = sys.argv[1], sys.argv[2]
rows = list(csv.DictReader(open(work + "/treat/gathered.csv")))
by = collections.Counter((r["treatment"], r["terrain"], r["founders"]) for r in rows)
want = {("default.txt", work + "/default.txt", ""): 8, ("harsh.txt", work + "/harsh.txt", ""): 8,
        ("default.txt + founders evo.world", work + "/default.txt", work + "/evo.world"): 8,
        ("harsh.txt + founders evo.world", work + "/harsh.txt", work + "/evo.world"): 8}
assert by == want, by
assert all(r["terrain_sha256"][:8] == h for r in rows if r["terrain"].endswith("harsh.txt")), "digest"
runs = list(csv.DictReader(open(work + "/treat/runs.csv")))
assert sorted(r["treatment"] for r in runs) == sorted(k[0] for k in want for _ in (1, 2)), runs
PYEOF

# Treatment files that cannot be had: one line, status 2, nothing made.
# NAME|the sweep file's treatment line|the reason
cases=(
    "missing map|terrain = [\"default.txt\", \"nope.txt\"]|terrain: '$WORK/nope.txt' is not a readable file"
    "missing founders|founders = \"gone.world\"|founders: '$WORK/gone.world' is not a readable file"
    "a folder as map|terrain = \"plan\"|terrain: '$WORK/plan' is not a readable file"
    "a map twice|terrain = [\"harsh.txt\", \"harsh.txt\"]|terrain names a file twice"
    "a number|founders = [1]|founders: [1] is not a name or a list of names"
    "mixed scripts|scripts = [\"one.txt\", [\"two.txt\"]]|scripts: a list of names, or a list of lists of names, not both"
)
for k in "${cases[@]}"; do
    IFS='|' read -r name line why <<<"$k"
    printf 'seeds = [1]\nsizes = ["16x8"]\nsteps = 10\n%s\n' "$line" >bad.toml
    run_sweep bad.toml --out bad >bad.out 2>&1
    rc=$?
    [ "$rc" = 2 ] && [ "$(wc -l <bad.out)" = 1 ] && grep -qF -- "$why" bad.out || fail "$name: status $rc: $(cat bad.out)"
    [ -e bad ] && fail "$name: the refused sweep made its folder"
    rm -rf bad
done
printf 'seed,width,height,steps,terrain\n1,16,8,10,harsh.txt\n2,16,8,10,nope.txt\n' >bad.csv
run_sweep bad.csv --out bad >bad.out 2>&1
[ "$?" = 2 ] && grep -qF "line 3: terrain: '$WORK/nope.txt' is not a readable file" bad.out ||
    fail "a CSV row's missing map: $(cat bad.out)"

# A map edited after the plan: the run is not run, and says why; planned
# again, it is another sweep.
cp harsh.txt edited.txt
printf 'seeds = [1]\nsizes = ["16x8"]\nsteps = 10\nterrain = "edited.txt"\n' >edit.toml
run_sweep --dry-run edit.toml >/dev/null 2>&1
echo "rect 0 0 3 3 poi 7" >>edited.txt
"$PY" "$SWEEP" task edit 0 >task.out 2>&1
[ "$?" = 1 ] && grep -q "not run: terrain '$WORK/edited.txt' changed since the sweep was planned" task.out ||
    fail "an edited map was run: $(cat task.out)"
grep -q '"exit_status": null' edit/runs/*/record.json || fail "the record of a run never started names an exit status"
run_sweep edit.toml >edit.out 2>&1
[ "$?" = 2 ] && grep -q "holds another sweep's runs" edit.out || fail "the edited map's sweep: $(cat edit.out)"

# Hostile file names are words, never shell code.
names=("with space.txt" "q'uote\".txt" 'd$(touch pwned-dollar).txt' 'b`touch pwned-back`.txt' 's;touch pwned-semi;.txt')
list=""
for n in "${names[@]}"; do
    cp default.txt "$n"
    echo "rect 0 0 0 0 poi ${#list}" >>"$n" # bytes of its own, so that each is a treatment
    list="$list\"$(sed 's/[\\"]/\\&/g' <<<"$n")\", "
done
printf 'seeds = [1]\nsizes = ["16x8"]\nsteps = 20\nterrain = [%s]\n' "$list" >hostile.toml
run_sweep hostile.toml >hostile.out 2>&1 && grep -q '^finished 5 stopped 0 failed 0 missing 0$' hostile.out ||
    fail "hostile map names: $(cat hostile.out)"
"$SWEEP" gather --no-plot hostile >/dev/null 2>&1 || fail "hostile map names: gather"
for n in "${names[@]}"; do
    grep -qF "$(sed 's/[\\"]/\\&/g' <<<"$WORK/$n")" hostile/runs/*/record.json || fail "no record names '$n'"
done
[ -z "$(find "$WORK" -name 'pwned-*')" ] || fail "a name ran as a command"

# A run with a map and founders stopped by SIGTERM continues from its
# checkpoint to the outputs of the run that never stopped.
RUN="--seed 0x2a --width 96 --height 48 --steps 4000 --terrain harsh.txt --founders evo.world"
"$SIM" $RUN --stats whole.csv --stats-every 100 --snapshot whole.snap >/dev/null 2>&1 || fail "the uninterrupted run"
"$SIM" $RUN --stats cut.csv --stats-every 100 --snapshot cut.snap --checkpoint ck --checkpoint-every 500 >/dev/null 2>&1 &
pid=$!
for _ in $(seq 300); do [ -e ck ] && break; sleep 0.01; done
kill -TERM $pid
wait $pid
rc=$?
[ "$rc" = 143 ] || fail "the stopped run: status $rc"
"$SIM" $RUN --stats cut.csv --stats-every 100 --snapshot cut.snap --checkpoint ck --checkpoint-every 500 --threads 3 >/dev/null 2>cont.err ||
    fail "the continued run: $(cat cont.err)"
grep -q "^loaded 'ck' at step [1-9]" cont.err || fail "the run did not continue from its checkpoint: $(cat cont.err)"
cmp -s whole.csv cut.csv && cmp -s whole.snap cut.snap || fail "the continued run with a map and founders differs"

# Run names with threads past 9 are the driver's own.
printf 'seeds = [1]\nsizes = ["16x8"]\nsteps = 20\nthreads = 12\n' >wide.toml
run_sweep wide.toml --cores 12 >wide.out 2>&1 && grep -q '^finished 1 ' wide.out || fail "12 threads: $(cat wide.out)"

# A plan written before treatments is read as one without them.
"$PY" - wide/plan.json <<'PYEOF'
import json, sys
p = json.load(open(sys.argv[1]))
for r in p["runs"]:
    for k in ("terrain", "terrain_sha256", "founders", "founders_sha256", "scripts_sha256"):
        del r[k]
json.dump(p, open(sys.argv[1], "w"))
PYEOF
"$SWEEP" status wide >old.out 2>&1
grep -q '^finished 1 stopped 0 failed 0 missing 0$' old.out || fail "a plan before treatments: $(cat old.out)"
finish sweep-treatments
