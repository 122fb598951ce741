#!/bin/bash
# Runs that go wrong: one that crashes and one that hangs past its time are
# retried once, marked failed and listed by gather with their status and
# error output, without stopping the sweep; one that fails once succeeds on
# its retry. A rerun finishes only what is missing. An interrupted sweep
# leaves only whole results behind, and its rerun gives the same results as
# a sweep that was never interrupted.
# Usage: sweep_failures.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap "rm -rf $WORK" EXIT
cd "$WORK" || exit 1

# The real runner behind a stand-in that notes every run, and crashes, fails
# once, hangs or dawdles for the seeds its mode file names.
cat >sim <<SH
#!/bin/bash
seed=\$(sed -n 's/.*--seed \(0x[0-9a-f]*\).*/\1/p' <<<"\$*")
[ -n "\$seed" ] && echo "\$seed" >>"$WORK/calls.log"
case "\$(cat "$WORK/mode" 2>/dev/null) \$seed" in
"bad 0x0000000c") echo "about to crash" >&2; kill -SEGV \$\$ ;;
"bad 0x0000000d") [ -e "$WORK/once" ] || { touch "$WORK/once"; echo "not this time" >&2; exit 1; } ;;
"bad 0x0000000e") echo \$\$ >>"$WORK/hung.pids"; trap '' TERM; sleep 60 ;;
"slow "*) sleep 0.6 ;;
esac
exec "$SIM" "\$@"
SH
chmod +x sim
cat >eight.toml <<TOML
seed_count = 8
seed_start = 11
sizes = ["16x8"]
steps = 240
writes = ["record", $EXTRA]
stats_every = 40
timeout = 2
grace = 1
TOML
calls() { sort "$WORK/calls.log" | uniq -c | awk '{printf "%s:%s ", $2, $1}'; }
record() { "$PY" -c 'import json,sys; r=json.load(open(sys.argv[1])); print(eval(sys.argv[2]))' "$1" "$2"; }

echo bad >mode
"$SWEEP" run eight.toml --out bad --sim "$WORK/sim" --cores 2 >bad.out 2>&1
[ $? = 1 ] || fail "a sweep with failed runs exited $?"
grep -q '^finished 6 stopped 0 failed 2 missing 0$' bad.out || fail "sweep summary: $(cat bad.out)"
[ "$(calls)" = "0x0000000b:1 0x0000000c:2 0x0000000d:2 0x0000000e:2 0x0000000f:1 0x00000010:1 0x00000011:1 0x00000012:1 " ] ||
    fail "attempts: $(calls)"
R=bad/runs/w16-h8-n240-t1-s0000000
[ "$(record ${R}c/record.json '(r["finished"], r["exit_status"], r["sweep"]["failure"], [a["failure"] for a in r["sweep"]["attempts"]], r["sweep"]["attempts"][1]["stderr_tail"])')" = \
    "(False, 139, 'killed by SIGSEGV', ['killed by SIGSEGV', 'killed by SIGSEGV'], 'about to crash')" ] ||
    fail "crashed run's record: $(cat ${R}c/record.json)"
[ "$(record ${R}e/record.json '(r["finished"], r["exit_status"], r["sweep"]["failure"], len(r["sweep"]["attempts"]))')" = \
    "(False, 137, 'timed out after 2 s, killed 1 s later', 2)" ] || fail "hung run's record: $(cat ${R}e/record.json)"
[ "$(record ${R}d/record.json '(r["finished"], [a["failure"] for a in r["sweep"]["attempts"]])')" = \
    "(True, ['exited with status 1', None])" ] || fail "retried run's record: $(cat ${R}d/record.json)"
for p in $(cat hung.pids); do
    kill -0 "$p" 2>/dev/null && fail "the hung run $p still runs"
done

"$SWEEP" gather bad >gather.out 2>&1
[ $? = 1 ] || fail "gather of a sweep with failures exited 0"
grep -A1 '^failed w16-h8-n240-t1-s0000000c status 139: killed by SIGSEGV$' gather.out | grep -q '^    about to crash$' ||
    fail "gather's list of failures: $(cat gather.out)"
grep -q '^failed w16-h8-n240-t1-s0000000e status 137: timed out after 2 s, killed 1 s later$' gather.out || fail "gather lists the hung run"
[ "$(grep -c ',failed,2,' bad/runs.csv)" = 2 ] || fail "runs.csv: $(cat bad/runs.csv)"

# The rerun, with nothing going wrong any more, runs the two failed runs only.
echo good >mode
: >calls.log
"$SWEEP" run eight.toml --out bad --sim "$WORK/sim" --cores 2 >rerun.out 2>&1 || fail "rerun: $(cat rerun.out)"
[ "$(calls)" = "0x0000000c:1 0x0000000e:1 " ] || fail "rerun ran: $(calls)"
[ "$(ls -A bad/runs | grep -c '^\.')" = 0 ] || fail "left in runs: $(ls -A bad/runs)"

# Interrupted as Ctrl+C would: the signal goes to the driver's whole process
# group once some runs are done.
echo slow >mode
: >calls.log
# (A background job of a script starts with SIGINT ignored; the driver is
# started as a terminal's foreground job would be, with it at its default.)
"$PY" -c 'import os, signal, sys
signal.signal(signal.SIGINT, signal.SIG_DFL)
os.setsid()
os.execv(sys.argv[1], sys.argv[1:])' "$SWEEP" run eight.toml --out cut --sim "$WORK/sim" --cores 2 >cut.out 2>&1 &
leader=$!
for _ in $(seq 100); do
    [ "$(ls cut/runs 2>/dev/null | wc -l)" -ge 2 ] && break
    sleep 0.1
done
kill -INT -- -"$leader"
wait "$leader"
rc=$?
[ "$rc" != 0 ] || fail "an interrupted sweep exited 0"
sleep 0.5
done_runs=$(ls cut/runs | wc -l)
[ "$done_runs" -ge 2 ] && [ "$done_runs" -lt 8 ] || fail "$done_runs runs before the interruption"
left=$(find cut -name '.*')
[ -z "$left" ] || fail "the interrupted sweep left: $left"
for d in cut/runs/*; do
    [ "$(record "$d/record.json" 'r["finished"]')" = True ] || fail "unfinished run kept: $d"
done
: >calls.log
"$SWEEP" run eight.toml --out cut --sim "$WORK/sim" --cores 2 >resume.out 2>&1 || fail "resume: $(cat resume.out)"
[ "$(sort -u calls.log | wc -l)" = $((8 - done_runs)) ] && [ "$(wc -l <calls.log)" = $((8 - done_runs)) ] ||
    fail "resume ran $(calls) after $done_runs were done"
"$SWEEP" run --sim "$SIM" eight.toml --out whole --cores 2 >/dev/null 2>&1
"$SWEEP" gather cut >/dev/null 2>&1
"$SWEEP" gather whole >/dev/null 2>&1
[ "$(results cut)" = "$(results whole)" ] || fail "resumed results differ from uninterrupted ones"
finish failure
