#!/bin/bash
# What the driver reads back, read one way by every command: records and
# statistics that are edited, broken or missing make their run failed with
# a reason for run, status and gather alike (never a traceback), and gather
# fails a finished run that lacks an output the sweep asked for. Statistics
# with empty values (nothing measured) pass through. Sweep values are read
# by the same strict rules from TOML and CSV, and a bad one is refused in
# one line naming its key. Every option has its help and is in the README.
# Usage: sweep_records.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
cat >two.toml <<TOML
seeds = [1, 2]
sizes = ["16x8"]
steps = 60
writes = ["record", "stats"]
stats_every = 20
TOML
"$SWEEP" run --sim "$SIM" two.toml --out base --cores 2 >base.out 2>&1 || fail "base sweep: $(cat base.out)"
R=runs/w16-h8-n60-t1-s00000001
edit() { "$PY" -c 'import json, sys; p = sys.argv[1]; r = json.load(open(p)); exec(sys.argv[2]); json.dump(r, open(p, "w"))' "$1" "$2"; }

# NAME|what to do to the first run|the reason status and gather give
cases=(
    "finished as text|edit \$R/record.json 'r[\"finished\"] = \"yes\"'|record.json: finished is \"yes\", not true or false"
    "record a list|echo '[]' >\$R/record.json|record.json is not a JSON object"
    "record not JSON|echo '{\"finished\": tru' >\$R/record.json|record.json is not JSON"
    "record of another seed|edit \$R/record.json 'r[\"seed\"] = 9'|record.json: seed is 9, the run's is 1"
    "stats row abc|echo abc >>\$R/stats.csv|stats.csv line 6: 1 fields, the header has"
    "stats value abc|sed -i '3s/^20,20,[0-9]*/20,20,abc/' \$R/stats.csv|stats.csv line 3: settled is not a number"
    "stats missing|rm \$R/stats.csv|stats.csv is missing"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name how why <<<"$c"
    rm -rf case && cp -r base case
    (cd case && eval "$how")
    "$SWEEP" gather --no-plot case >gather.out 2>&1
    rc=$?
    [ "$rc" = 1 ] && grep -qF "failed w16-h8-n60-t1-s00000001 status " gather.out && grep -qF ": $why" gather.out ||
        fail "$name: gather exited $rc: $(cat gather.out)"
    grep -q Traceback gather.out && fail "$name: gather: $(cat gather.out)"
    grep -q ',s00000002,\|^w16-h8-n60-t1-s00000001,' case/gathered.csv && fail "$name: the failed run's rows were gathered"
    [ "$(grep -c '^w16-h8-n60-t1-s00000002,' case/gathered.csv)" = 4 ] || fail "$name: the sound run's rows: $(cat case/gathered.csv)"
    case "$name" in stats*) continue ;; esac
    "$SWEEP" status case >status.out 2>&1
    [ $? = 1 ] && grep -qxF "w16-h8-n60-t1-s00000001 failed: $why" status.out ||
        fail "$name: status: $(cat status.out)"
    "$SWEEP" run --sim "$SIM" two.toml --out case --dry-run >dry.out 2>&1
    grep -q '^2 runs, 1 finished, 0 stopped, 1 to run$' dry.out || fail "$name: run would do: $(cat dry.out)"
done

# Empty values where nothing was measured pass through to the gathered
# table, and the plot leaves them out.
rm -rf case && cp -r base case
sed -i '2,$s/,[0-9.]*,\([0-9]*\)$/,,\1/' case/$R/stats.csv
"$SWEEP" gather case >gather.out 2>&1 || fail "empty values: $(cat gather.out)"
[ "$(grep -c '^w16-h8-n60-t1-s00000001,.*,,[0-9]*$' case/gathered.csv)" = 4 ] || fail "empty values: $(cat case/gathered.csv)"
file case/gathered.png | grep -q 'PNG image' || fail "empty values: no plot"

# Values: TOML and CSV by the same rules; one line naming the key; nothing
# made. KEY|TOML line|CSV header|CSV row
values=(
    "stats_every|stats_every = 0|seed,width,height,steps,stats_every|1,16,8,60,0"
    "seed|seeds = [\"1_0\"]|seed,width,height,steps|1_0,16,8,60"
    "seed|seeds = [\" 12\"]|seed,width,height,steps| 12,16,8,60"
    "steps|steps = 60.0|seed,width,height,steps|1,16,8,6e1"
    "threads|threads = true|seed,width,height,steps,threads|1,16,8,60,+1"
    "frames_every|frames_every = \"0x\"|seed,width,height,steps,frames_every|1,16,8,60,0x"
    "writes|writes = [\"record\", 3]|seed,width,height,steps,writes|1,16,8,60,record  stats"
)
for v in "${values[@]}"; do
    IFS='|' read -r key line head row <<<"$v"
    {
        for base in 'seeds = [1]' 'sizes = ["16x8"]' 'steps = 60'; do
            [ "${base%% *}" = "${line%% *}" ] || echo "$base"
        done
        echo "$line"
    } >bad.toml
    printf '%s\n%s\n' "$head" "$row" >bad.csv
    for f in bad.toml bad.csv; do
        "$SWEEP" run --sim "$SIM" $f --out made >bad.out 2>&1
        rc=$?
        [ "$rc" = 2 ] && [ "$(wc -l <bad.out)" = 1 ] && grep -q "^morvane-sweep: .*$f: \(line 2: \)\?$key: " bad.out ||
            fail "$f '$line$row': status $rc: $(cat bad.out)"
        [ -e made ] && fail "$f '$line$row' made the sweep folder" && rm -rf made
    done
done

# Help: every option and argument of every command says what it is, with
# its default where it has one, and every option of run is in the README.
"$PY" - "$SWEEP" "$SRC/README.md" <<'PYEOF' || fail "help text"
import argparse, importlib.machinery, importlib.util, sys
loader = importlib.machinery.SourceFileLoader("sweep", sys.argv[1])
m = importlib.util.module_from_spec(importlib.util.spec_from_loader("sweep", loader))
loader.exec_module(m)
readme = open(sys.argv[2]).read()
bad = []
for name, sub in m.make_parser()._subparsers._group_actions[0].choices.items():
    for a in sub._actions:
        if isinstance(a, argparse._HelpAction):
            continue
        what = "%s %s" % (name, "/".join(a.option_strings) or a.dest)
        if not a.help:
            bad.append(what + ": no help")
        elif a.default not in (None, False) and "default" not in a.help:
            bad.append(what + ": no default in its help")
        if name == "run" and a.option_strings and a.option_strings[-1] not in readme:
            bad.append(what + ": not in the README")
print("\n".join(bad))
sys.exit(1 if bad else 0)
PYEOF

# A Python without tomllib: the TOML sweep is refused in one line that says
# what it needs (never a traceback), and the same sweep as CSV still runs.
# NAME|what stands in for tomllib and tomli|what the dry run says
cases=(
    "neither|sys.modules['tomllib'] = sys.modules['tomli'] = None|needs Python 3.11 or the tomli package"
    "tomli only|import tomllib; sys.modules['tomli'] = tomllib; sys.modules['tomllib'] = None|^2 runs, 2 finished"
)
for c in "${cases[@]}"; do
    IFS='|' read -r name hide want <<<"$c"
    "$PY" -c "import runpy, sys; $hide; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')" \
        "$SWEEP" run --sim "$SIM" two.toml --out base --dry-run >old.out 2>&1
    grep -q "$want" old.out && ! grep -q Traceback old.out || fail "$name: $(cat old.out)"
done
printf 'seed,width,height,steps,writes,stats_every\n1,16,8,60,record stats,20\n2,16,8,60,record stats,20\n' >two.csv
"$PY" -c "import runpy, sys; sys.modules['tomllib'] = sys.modules['tomli'] = None; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')" \
    "$SWEEP" run --sim "$SIM" two.csv --out base --dry-run >old.out 2>&1
grep -q '^2 runs, 2 finished' old.out || fail "CSV without tomllib: $(cat old.out)"
finish sweep-records
