#!/bin/bash
# The run record end to end: a JSON object the standard reader takes, with
# the parameters asked, the steps made, the script digests, the costs and a
# summary of the world that agrees with the world's build; a record that
# cannot be written fails before the run.
# Usage: cli_record.sh BUILD_DIR SOURCE_DIR
set -u
BIN="$(cd "$1" && pwd)/morvane-sim"
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0
fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }
PY=/usr/bin/python3

# check RECORD PYTHON-EXPRESSION MESSAGE: the expression, over the record r,
# must be true.
check() {
    "$PY" - "$1" "$2" <<'PYEOF' || fail "$3"
import json, sys
r = json.load(open(sys.argv[1]))
ok = eval(sys.argv[2], {"r": r, "s": r.get("summary", {})})
if not ok:
    print(json.dumps(r, indent=1), file=sys.stderr)
sys.exit(0 if ok else 1)
PYEOF
}

cd "$WORK" || exit 1
"$BIN" --seed 0x2a --width 40 --height 24 --steps 400 --threads 2 --record a.json >a.out 2>a.err
[ $? = 0 ] || fail "plain run exited nonzero: $(cat a.err)"
check a.json 'r["program"] == "morvane-sim" and r["version"] == "3.0.0" and r["revision"]' "names"
check a.json 'r["seed"] == 42 and r["seed_hex"] == "0x0000002a" and r["seed_from"] == "option"' "seed"
check a.json '(r["width"], r["height"], r["threads"], r["steps_asked"], r["steps_made"]) == (40, 24, 2, 400, 400)' "parameters"
check a.json 'r["exit_status"] == 0 and r["finished"] is True and r["scripts"] == []' "status"
check a.json 'r["wall_seconds"] > 0 and r["cpu_seconds"] >= r["user_seconds"] and r["peak_memory_kib"] > 1000' "costs"
check a.json 's["step"] == 400 and s["population"] == s["settled"] + s["mobile"] == sum(s["line_alive"]) > 0' "summary adds up"
check a.json 's["founder_lines_alive"] == sum(n > 0 for n in s["line_alive"]) and 0 < s["species"] <= s["population"]' "lines and species"
check a.json '0 < s["generation_mean"] <= s["generation_max"]' "generations"

# At step 0 the living agents are the founders: sixteen on the default
# world, eight on a world four rows high (four rows in each column), all of
# generation 0, each with its own species code.
"$BIN" --seed 7 --steps 0 --record f16.json >/dev/null 2>&1
"$BIN" --seed 7 --steps 0 --height 4 --record f8.json >/dev/null 2>&1
check f16.json 's["population"] == s["mobile"] == 16 and s["founder_lines_alive"] == 16 and s["species"] == 16 and s["generation_max"] == 0' "founders of the default world"
check f8.json 's["population"] == 8 and s["line_alive"] == [1]*4 + [0]*4 + [1]*4 + [0]*4' "founders of a world four rows high"

# A seed from the clock is recorded as such; the world it names is the
# world that ran.
"$BIN" --width 32 --height 16 --steps 200 --record clock.json --snapshot clock.snap >/dev/null 2>clock.err
check clock.json 'r["seed_from"] == "clock"' "clock seed source"
s=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["seed_hex"])' clock.json)
"$BIN" --width 32 --height 16 --steps 200 --seed "$s" --snapshot again.snap >/dev/null 2>&1
cmp -s clock.snap again.snap || fail "the recorded clock seed does not give the same world"

# Scripts: each with its SHA-256; an uncapped session asks for no steps; a
# name outside ASCII comes out as the same text.
printf 'calc 30\n' >s1.txt
printf 'echo two\n' >"s時.txt"
"$BIN" --seed 1 --width 16 --height 8 --script s1.txt --script "s時.txt" --record s.json >/dev/null 2>&1
digest=$(sha256sum s1.txt | cut -c1-64)
check s.json "[x['sha256'] for x in r['scripts']][0] == '$digest' and len(r['scripts']) == 2" "script digests"
check s.json 'r["scripts"][1]["name"] == "s\u6642.txt" and r["scripts"][1]["sha256"] and r["steps_asked"] is None and r["steps_made"] == 30' "script names and steps"

# The seed recorded is the seed of the world that ran, with where it came
# from: a script's rebuild, a world file (named, with its digest and the step
# it started from) given with --load or loaded by a script. Standard error
# names that seed once and no seed a script replaced before any step.
"$BIN" --seed 42 --width 16 --height 8 --steps 300 --save day1.world >/dev/null 2>&1
day1=$(sha256sum day1.world | cut -c1-64)
printf 'seed 0x2a\ncalc 100\n' >seed42.txt
printf 'seed 5\ncalc 10\n' >seed5.txt
printf 'world load day1.world\ncalc 50\n' >wload.txt
# name | options | seed_from | seed | the record's loaded field
origins=(
    "script rebuild|--width 16 --height 8 --script seed42.txt|script|42|None"
    "world file|--load day1.world --steps 100|file|42|{'path': 'day1.world', 'sha256': '$day1', 'step': 300}"
    "rebuilt after a load|--load day1.world --script seed5.txt|script|5|None"
    "loaded by a script|--seed 9 --width 16 --height 8 --script wload.txt|file|42|{'path': 'day1.world', 'sha256': '$day1', 'step': 300}"
)
for row in "${origins[@]}"; do
    IFS='|' read -r name opts from want_seed loaded <<<"$row"
    # shellcheck disable=SC2086
    "$BIN" $opts --record o.json >o.out 2>o.err
    [ $? = 0 ] || fail "$name: exit status: $(cat o.err)"
    check o.json "r['seed_from'] == '$from' and r['seed'] == $want_seed and r['loaded'] == $loaded" "$name: seed origin"
    hex=$(printf '0x%08x' "$want_seed")
    [ "$(grep -c '^seed ' o.err)" = 1 ] && head -1 o.err | grep -q "^seed $hex width 16 height 8 threads 1\$" ||
        fail "$name: seed line: $(cat o.err)"
    [ "$loaded" = None ] || grep -qx "loaded 'day1.world' at step 300" o.err || fail "$name: no loaded line: $(cat o.err)"
done

# A save that fails inside a script is output lost: status 1, the run not
# finished, and the record names the file and why; saves that succeed
# leave the run finished.
mkdir sdir
# script | the file that failed ("" for none)
saves=(
    "stats save ok.csv; world save ok.world|"
    "stats save sdir|sdir"
    "stats plot no/such.png|no/such.png"
    "pick 2 1; tag set; tag save no/such.txt|no/such.txt"
    "world save no/such.world|no/such.world"
    "lineage save no/such.csv|no/such.csv"
    "picture save no/such.png|no/such.png"
)
for row in "${saves[@]}"; do
    IFS='|' read -r script lost <<<"$row"
    printf '%s\n' "$script" >save.txt
    "$BIN" --seed 1 --width 8 --height 8 --script save.txt --record v.json >v.out 2>v.err
    rc=$?
    if [ -z "$lost" ]; then
        [ $rc = 0 ] || fail "'$script': exit $rc: $(cat v.err)"
        check v.json 'r["finished"] is True and r["output_lost"] is None' "'$script': record"
    else
        [ $rc = 1 ] || fail "'$script': exit $rc, not 1"
        grep -q "cannot write '$lost'" v.err || fail "'$script': no message: $(cat v.err)"
        check v.json "r['exit_status'] == 1 and r['finished'] is False and r['output_lost']['path'] == '$lost' and r['output_lost']['reason']" "'$script': record"
    fi
done

# A record that cannot be written fails at once, before any step; a
# directory is not overwritten.
"$BIN" --steps 100000000 --record no/such/dir/r.json >nodir.out 2>nodir.err
[ $? = 1 ] && [ -s nodir.err ] && [ ! -s nodir.out ] || fail "unwritable record: status, message or a run"
mkdir adir
"$BIN" --steps 1 --width 4 --height 4 --record adir >/dev/null 2>&1 && fail "a directory as the record"
[ -d adir ] || fail "the directory was replaced"
ls -A | grep -q '^\.' && fail "scratch files left behind: $(ls -A)"

[ "$FAILS" = 0 ] && echo "all record checks passed"
exit $((FAILS > 0))
