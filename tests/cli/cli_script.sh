#!/bin/bash
# The headless runner plays console sessions: config/init.txt first, then each
# --script in turn with the run it starts, every console line on standard
# output (oldest first, UTF-8) before the timing line.
set -euo pipefail
BUILD=$1
SIM=$(cd "$BUILD" && pwd)/morvane-sim
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect NAME EXPECTED-FILE ACTUAL-FILE
expect() {
  diff -u "$2" "$3" >&2 || fail "$1"
}

# A session of two scripts; the second has CR LF line ends, so each of its
# lines is followed by a blank line. No config/init.txt: the start-up line
# prints nothing.
printf 'seed 0x2a\ncalc 100\n' > first.txt
printf 'stop\r\nreset\r\necho done # comment\r\n' > second.txt
"$SIM" --threads 2 --script first.txt --script second.txt > out.txt 2> err.txt
cat > want.txt <<'WANT'
reset seed 0000002a
calc 100
stop at 100

reset at 100 seed 0000002a

done 

steps 100 threads 2 seconds
WANT
sed 's/ seconds .*/ seconds/' out.txt > got.txt
expect "two scripts" want.txt got.txt
grep -Eqx "seed 0x[0-9a-f]{8} width 160 height 80 threads 2" err.txt && [ "$(wc -l < err.txt)" = 1 ] || fail "standard error: $(cat err.txt)"

# config/init.txt runs first; --steps caps the steps made in all, whatever
# the scripts ask for; a script run from a script runs in place.
mkdir config
printf 'echo init ran\n' > config/init.txt
printf 'echo inner\n' > inner.txt
printf 'calc 1000\nload inner.txt\n' > long.txt
printf 'calc 500\nstop' > more.txt
"$SIM" --seed 7 --steps 40 --script long.txt --script more.txt > out.txt
cat > want.txt <<'WANT'
init ran
calc 1000
inner
calc 500
stop at 40
steps 40 threads 1 seconds
WANT
sed 's/ seconds .*/ seconds/' out.txt > got.txt
expect "init script and step cap" want.txt got.txt

# Encodings: UTF-16 little-endian with a mark, big-endian without; text
# outside ASCII comes out as UTF-8.
rm config/init.txt
printf '\xff\xfee\x00c\x00h\x00o\x00 \x00B\x66\n\x00' > le.txt
printf '\x00e\x00c\x00h\x00o\x00 \x00b\x00e' > be.txt
"$SIM" --script le.txt --script be.txt > out.txt
printf '時\nbe\n' > want.txt
head -n 2 out.txt > got.txt
expect "UTF-16 scripts" want.txt got.txt

# A script that runs itself stops at the nesting limit.
printf 'echo level\nload self.txt\n' > self.txt
"$SIM" --script self.txt > out.txt
[ "$(grep -c '^level$' out.txt)" = 16 ] || fail "self-running script: $(grep -c '^level$' out.txt) levels"
tail -n 1 out.txt | grep -q '^steps 0 threads 1 seconds' || fail "timing line: $(tail -n 1 out.txt)"

# A script that cannot be read (missing, a directory, unreadable, a name the
# console cannot hold) stops the
# runner with status 3 before anything runs, even when it comes after a good one.
mkdir adir
printf 'echo secret\n' > private.txt
chmod 000 private.txt
printf 'echo x\n' > "$(printf 's\xff.txt')"
for bad in missing.txt adir private.txt "$(printf 's\xff.txt')"; do
  [ "$bad" = private.txt ] && [ "$(id -u)" = 0 ] && continue # root reads anything
  rc=0
  "$SIM" --script self.txt --script "$bad" > out.txt 2> err.txt || rc=$?
  [ "$rc" = 3 ] || fail "unreadable script $bad: exit $rc"
  grep -q "cannot read script '$bad'" err.txt || fail "unreadable script $bad: $(cat err.txt)"
  [ "$(wc -l < err.txt)" = 1 ] && [ ! -s out.txt ] || fail "unreadable script $bad: something ran"
done

# A name past the system's limit is refused for what it is.
rc=0; "$SIM" --script "$(printf 's%.0s' $(seq 5000))" > out.txt 2> err.txt || rc=$?
[ "$rc" = 3 ] && grep -q ": File name too long$" err.txt || fail "a script name of 5000 bytes: $rc $(grep -o "[^:]*$" err.txt)"

# Bad option values are refused.
if "$SIM" --script "a b" > /dev/null 2>&1; then fail "a script path with a space was accepted"; fi

# The lineage log's size limit stops the run and the recording, as in the
# window: with a limit of 1 MiB the first measurement stops it. The runner
# says so: a line on standard error, status 6, and a record of a run stopped
# by the limit, not finished; the scripts after it still run and every
# output is written. A run the limit does not reach is done as usual.
printf 'history on; history max 1; calc\n' > limit.txt
printf 'history\n' > status.txt
rc=0
"$SIM" --seed 3 --steps 20000 --script limit.txt --script status.txt --record limit.json --stats limit.csv \
  > out.txt 2> err.txt || rc=$?
[ "$rc" = 6 ] || fail "lineage limit: exit $rc, not 6"
grep -q '^history off [1-9][0-9]* entry$' out.txt || fail "lineage limit: $(grep '^history' out.txt)"
made=$(sed -n 's/^steps \([0-9]*\) .*/\1/p' out.txt)
[ "$made" -lt 20000 ] || fail "lineage limit: the run went on for $made steps"
grep -q "lineage log reached its size limit of 1 MiB at step $made" err.txt || fail "lineage limit: $(cat err.txt)"
/usr/bin/python3 - limit.json <<'PY' || fail "lineage limit record: $(cat limit.json)"
import json, sys
r = json.load(open(sys.argv[1]))
sys.exit(0 if (r["stopped_by"], r["finished"], r["exit_status"]) == ("lineage limit", False, 6) else 1)
PY
[ -s limit.csv ] || fail "lineage limit: the statistics were not written"
printf 'history on; history max 100; calc 200\n' > under.txt
"$SIM" --seed 3 --script under.txt --record under.json > out.txt 2> err.txt || fail "under the limit: exit $?"
grep -q 'stopped_by": null' under.json || fail "under the limit: $(cat under.json)"

# Progress shows on a terminal in a session too, one line overwritten in place.
if command -v script > /dev/null; then
  printf 'calc 20000\n' > long.txt
  script -qec "$SIM --width 64 --height 64 --script long.txt" /dev/null > tty.txt < /dev/null
  grep -aq $'\rstep [0-9]* of 20000 ' tty.txt || fail "no progress in a session: $(tr '\r' '\n' < tty.txt | tail -3)"
fi

# Without --script the runner keeps its plain run: no console lines.
"$SIM" --seed 1 --steps 20 > out.txt
[ "$(wc -l < out.txt)" = 1 ] || fail "plain run printed console lines"
echo "cli_script: ok"
