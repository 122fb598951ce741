#!/bin/bash
# make run's launcher: where no window can open it runs the headless runner
# instead, with one line on standard error that says why, and exits with
# the runner's status.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

# A display number nobody serves: the window program cannot connect.
stale=:6789
while [ -e "/tmp/.X11-unix/X${stale#:}" ]; do stale=":$(( ${stale#:} + 1 ))"; done

# name | DISPLAY ("-" for unset) | what the line must say
cases=("no display|-|DISPLAY is not set")
[ -x "$BUILD/morvane" ] && cases+=("stale display|$stale|$stale")
for c in "${cases[@]}"; do
    IFS='|' read -r name display reason <<<"$c"
    if [ "$display" = - ]; then
        env -u DISPLAY -u WAYLAND_DISPLAY bash "$SRC/tools/run.sh" "$BUILD" >out.txt 2>err.txt || fail "$name: exit $?"
    else
        env -u WAYLAND_DISPLAY DISPLAY="$display" bash "$SRC/tools/run.sh" "$BUILD" >out.txt 2>err.txt || fail "$name: exit $?"
    fi
    grep -q '^steps 2000 ' out.txt || fail "$name: the headless runner did not run: $(cat out.txt)"
    line=$(grep -v '^seed ' err.txt || true)
    [ "$(printf '%s\n' "$line" | wc -l)" -eq 1 ] || fail "$name: expected one line, got: $line"
    [[ "$line" == *"$reason"*"running the headless runner instead" ]] || fail "$name: line was: $line"
done
# A stand-in window program shows how its end is read: only a set-up
# failure falls back; any other end is passed on with its messages.
mkdir fake
ln -s "$BUILD/morvane-sim" fake/morvane-sim
# name | status | its line | launcher status | headless run
stubs=("no context|1|morvane: cannot create the OpenGL context: none|0|yes"
       "failed after opening|1|X Error of failed request|1|no"
       "closed|0||0|no")
for c in "${stubs[@]}"; do
    IFS='|' read -r name status msg want headless <<<"$c"
    printf '#!/bin/sh\n[ -n "%s" ] && echo "%s" >&2\nexit %s\n' "$msg" "$msg" "$status" >fake/morvane
    chmod +x fake/morvane
    got=0
    env -u WAYLAND_DISPLAY DISPLAY=:0 bash "$SRC/tools/run.sh" fake >out.txt 2>err.txt || got=$?
    [ "$got" -eq "$want" ] || fail "$name: exit $got, expected $want"
    if [ "$headless" = yes ]; then
        grep -q '^steps 2000 ' out.txt || fail "$name: the headless runner did not run"
        grep -qx "make run: ${msg#morvane: }: running the headless runner instead" err.txt || fail "$name: $(cat err.txt)"
    else
        [ ! -s out.txt ] || fail "$name: the headless runner ran"
        [ "$(cat err.txt)" = "$msg" ] || fail "$name: standard error was: $(cat err.txt)"
    fi
done
echo PASS
