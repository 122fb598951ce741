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
