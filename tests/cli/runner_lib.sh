# Shared by the runner's command-line tests: the runner of the build under
# test, a scratch directory removed at exit, failure counting, and running
# the runner with its streams and status kept. Sourced with BUILD_DIR as $1.
set -u
BIN=$(realpath "$1")/morvane-sim
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
FAILS=0

fail() { echo "FAIL: $*"; FAILS=$((FAILS + 1)); }

# run NAME ARGS...: runs the runner, keeping stdout, stderr and the status
# in WORK/NAME.out, .err and .rc.
run() {
    local name=$1
    shift
    "$BIN" "$@" >"$WORK/$name.out" 2>"$WORK/$name.err"
    echo $? >"$WORK/$name.rc"
}
# ok NAME: the run NAME ended with status 0.
ok() { [ "$(cat "$WORK/$1.rc")" = 0 ] || fail "run $1 exited $(cat "$WORK/$1.rc"): $(cat "$WORK/$1.err")"; }
