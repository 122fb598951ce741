#!/bin/bash
# Runs that go wrong: one that crashes and one that hangs past its time
# (deaf to SIGTERM, so killed after its grace) are retried once, marked
# failed and listed by gather with their status and error output, without
# stopping the sweep; one that fails once succeeds on its retry; one that
# the lineage limit stops is not retried. A rerun finishes only what is
# missing. A run past its timeout keeps what the runner wrote on SIGTERM. A
# second driver on a folder in use is refused, and a second task of a run
# in progress waits for it and leaves it alone. A stopped task stops its runner at once; an
# interrupted driver stops its tasks and runners and leaves only whole
# results behind, and its rerun gives the same results as a sweep that was
# never interrupted.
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
echo \$\$ >>"$WORK/pids.log"
case "\$(cat "$WORK/mode" 2>/dev/null) \$seed" in
"bad 0x0000000c") echo "about to crash" >&2; kill -SEGV \$\$ ;;
"bad 0x0000000d") [ -e "$WORK/once" ] || { touch "$WORK/once"; echo "not this time" >&2; exit 1; } ;;
"bad 0x0000000e") echo \$\$ >>"$WORK/hung.pids"; trap '' TERM; sleep 60 ;;
"bad 0x0000000f") "$SIM" "\$@" >/dev/null 2>&1
    "$PY" -c 'import json, sys; r = json.load(open(sys.argv[1])); r.update(finished=False, exit_status=6, stopped_by="lineage limit"); json.dump(r, open(sys.argv[1], "w"))' \
        "\$(sed -n 's/.*--record \([^ ]*\).*/\1/p' <<<"\$*")"
    exit 6 ;;
"slow "*) sleep 0.6 ;;
"late 0x"*) trap 'ended=1' TERM; "$SIM" "\$@"; rc=\$?
    while [ -z "\$ended" ]; do sleep 0.05; done
    exit \$rc ;;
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
grep -q '^finished 5 stopped 1 failed 2 missing 0$' bad.out || fail "sweep summary: $(cat bad.out)"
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
[ "$(record ${R}f/record.json '(r["finished"], r["exit_status"], r["stopped_by"], r["sweep"]["failure"], len(r["sweep"]["attempts"]))')" = \
    "(False, 6, 'lineage limit', 'stopped by the lineage limit', 1)" ] || fail "limit-stopped run's record: $(cat ${R}f/record.json)"
"$SWEEP" status bad >status.out 2>&1
grep -qx 'w16-h8-n240-t1-s0000000f stopped: stopped by the lineage limit at step 240' status.out || fail "status: $(cat status.out)"
for p in $(cat hung.pids); do
    kill -0 "$p" 2>/dev/null && fail "the hung run $p still runs"
done

"$SWEEP" gather bad >gather.out 2>&1
[ $? = 1 ] || fail "gather of a sweep with failures exited 0"
grep -A1 '^failed w16-h8-n240-t1-s0000000c status 139: killed by SIGSEGV$' gather.out | grep -q '^    about to crash$' ||
    fail "gather's list of failures: $(cat gather.out)"
grep -q '^failed w16-h8-n240-t1-s0000000e status 137: timed out after 2 s, killed 1 s later$' gather.out || fail "gather lists the hung run"
grep -q '^stopped w16-h8-n240-t1-s0000000f status 6: stopped by the lineage limit at step 240$' gather.out || fail "gather lists the stopped run"
[ "$(grep -c ',failed,2,' bad/runs.csv)" = 2 ] || fail "runs.csv: $(cat bad/runs.csv)"

# The rerun, with nothing going wrong any more, runs the two failed runs only.
echo good >mode
: >calls.log
# The run the limit stopped is not run again, and still keeps the sweep
# from counting as finished.
"$SWEEP" run eight.toml --out bad --sim "$WORK/sim" --cores 2 >rerun.out 2>&1
rc=$?
[ "$rc" = 1 ] && grep -q '^finished 7 stopped 1 failed 0 missing 0$' rerun.out || fail "rerun: status $rc: $(cat rerun.out)"
[ "$(calls)" = "0x0000000c:1 0x0000000e:1 " ] || fail "rerun ran: $(calls)"
[ "$(ls -A bad/runs | grep -c '^\.')" = 0 ] || fail "left in runs: $(ls -A bad/runs)"

# A run whose timeout comes only once the runner has finished and exited 0
# (the stand-in holds on until the timeout's SIGTERM) is done, not timed out.
echo late >mode
sed -e 's/^seed_count = 8/seed_count = 1/' -e 's/^grace = 1/grace = 20/' eight.toml >late.toml
"$SWEEP" run late.toml --out late --sim "$WORK/sim" --cores 1 >late.out 2>&1 || fail "late: $(cat late.out)"
[ "$(record late/runs/w16-h8-n240-t1-s0000000b/record.json '(r["finished"], r["exit_status"], r["sweep"]["failure"], len(r["sweep"]["attempts"]))')" = \
    "(True, 0, None, 1)" ] || fail "late run's record: $(cat late/runs/w16-h8-n240-t1-s0000000b/record.json)"

# Interrupted as Ctrl+C would: the signal goes to the driver's whole process
# group once some runs are done.
echo slow >mode
: >calls.log
: >pids.log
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
# SIGINT to the driver alone: it stops its tasks, and they their runners.
t0=$(date +%s%N)
kill -INT "$leader"
wait "$leader"
rc=$?
took=$((($(date +%s%N) - t0) / 1000000))
[ "$rc" = 130 ] || fail "an interrupted sweep exited $rc"
[ "$took" -lt 4000 ] || fail "the interrupted sweep took $took ms to stop"
for p in $(cat pids.log); do
    kill -0 "$p" 2>/dev/null && fail "runner $p still runs after the driver stopped"
done
done_runs=$(ls cut/runs | wc -l)
[ "$done_runs" -ge 2 ] && [ "$done_runs" -lt 8 ] || fail "$done_runs runs before the interruption"
# Only the checkpoints of the stopped runs are left, for the rerun to continue.
left=$(find cut -name '.*' ! -name '.w*.ckpt' ! -path 'cut/runs/.w*.ckpt/*')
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
# A long run: its task stopped by SIGTERM stops the runner at once and
# leaves only its checkpoint; the next run continues from it, and past its
# timeout, with no more stops allowed (the first counts), it keeps what the
# runner wrote.
cat >long.toml <<TOML
seeds = [7]
sizes = ["64x64"]
steps = 2000000000
writes = ["record", "stats", "picture"]
timeout = 2
grace = 5
retries = 0
requeues = 0
TOML
"$SWEEP" run --sim "$SIM" long.toml --out long --dry-run >/dev/null 2>&1
"$SWEEP" task long 0 >task.out 2>&1 &
job=$!
for _ in $(seq 100); do
    [ -s long/runs/.w64-h64-n2000000000-t1-s00000007.*.part/stderr.txt ] 2>/dev/null && break
    sleep 0.05
done
t0=$(date +%s%N)
kill -TERM "$job"
wait "$job"
rc=$?
took=$((($(date +%s%N) - t0) / 1000000))
[ "$rc" = 143 ] && [ "$took" -lt 3000 ] || fail "a stopped task exited $rc after $took ms"
# (Its runner is found by this sweep's own folder in its command line: other
# tests on the machine may run the same seed and size.)
for _ in $(seq 20); do
    pgrep -f -- "$WORK/long/runs/" >/dev/null || break
    sleep 0.05
done
pgrep -f -- "$WORK/long/runs/" >/dev/null && fail "the stopped task's runner still runs"
[ "$(ls -A long/runs)" = .w64-h64-n2000000000-t1-s00000007.ckpt ] &&
    [ "$(echo $(ls long/runs/.w64-h64-n2000000000-t1-s00000007.ckpt))" = "attempts.json world" ] ||
    fail "the stopped task left: $(ls -AR long/runs)"
"$SWEEP" status long >status.out 2>&1
grep -q '^w64-h64-n2000000000-t1-s00000007 missing: stopped at step [1-9][0-9]*; it continues from its checkpoint$' status.out ||
    fail "status of a stopped run: $(cat status.out)"
"$SWEEP" run --sim "$SIM" long.toml --out long >long.out 2>&1
[ $? = 1 ] || fail "a timed-out sweep: $(cat long.out)"
L=long/runs/w64-h64-n2000000000-t1-s00000007
[ "$(record $L/record.json '(r["finished"], r["exit_status"], r["sweep"]["failure"], 0 < r["steps_made"] < r["steps_asked"], len(r["sweep"]["attempts"]), r["sweep"]["attempts"][1]["from_step"] == r["sweep"]["attempts"][0]["to_step"] > 0)')" = \
    "(False, 143, 'timed out after 2 s; stopped 2 times without finishing (requeues = 0)', True, 2, True)" ] || fail "timed-out run's record: $(cat $L/record.json)"
[ -s $L/stats.csv ] && [ -s $L/picture.png ] || fail "the timed-out run kept: $(ls $L)"

# Two drivers on one folder: the second is refused in one line and changes
# nothing; the first finishes. Two tasks of one run: the second waits, then leaves it.
"$SWEEP" run --sim "$WORK/sim" eight.toml --out twice --cores 2 >first.out 2>&1 &
first=$!
for _ in $(seq 100); do
    [ -n "$(ls -A twice/runs 2>/dev/null)" ] && break
    sleep 0.05
done
plan=$(md5sum <twice/plan.json)
"$SWEEP" run --sim "$SIM" eight.toml --out twice --cores 2 >second.out 2>&1
rc=$?
[ "$rc" = 2 ] && [ "$(wc -l <second.out)" = 1 ] && grep -q '^morvane-sweep: .*twice is in use by another morvane-sweep run' second.out ||
    fail "second driver: status $rc: $(cat second.out)"
[ "$plan" = "$(md5sum <twice/plan.json)" ] || fail "the second driver changed the plan"
wait "$first" || fail "the first driver: $(cat first.out)"
grep -q '^finished 8 stopped 0 failed 0 missing 0$' first.out || fail "the first driver: $(cat first.out)"
rm -rf twice/runs/w16-h8-n240-t1-s0000000b
"$SWEEP" task twice 0 >task1.out 2>&1 &
one=$!
for _ in $(seq 100); do
    ls -A twice/runs | grep -q '^\.w16-h8-n240-t1-s0000000b\..*\.part$' && break
    sleep 0.05
done
"$SWEEP" task twice 0 >task2.out 2>&1
# The second task waits for the first, then finds the run done.
[ "$(cat task2.out)" = "$(printf 'waiting for w16-h8-n240-t1-s0000000b: another task runs it\ndone w16-h8-n240-t1-s0000000b (already)')" ] ||
    fail "second task: $(cat task2.out)"
wait "$one"
[ "$(record twice/runs/w16-h8-n240-t1-s0000000b/record.json '(r["finished"], len(r["sweep"]["attempts"]))')" = "(True, 1)" ] ||
    fail "the first task's run: $(cat twice/runs/w16-h8-n240-t1-s0000000b/record.json)"
finish failure
