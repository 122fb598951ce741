#!/bin/bash
# Hostile names on every engine run here: sweep folders and sweep files
# whose names hold spaces, quotes, $(), backquotes and semicolons, and
# scripts named so but for the space (the runner refuses one), run as any
# other, and no part of a name ever runs as a command.
# Usage: sweep_names.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

# The stand-in ssh of sweep_local.sh: it runs the command here, as a login
# shell would.
cat >fake-ssh <<EOF
#!/bin/bash
export SHELL=/bin/bash
shift
while [ "\${1#-}" != "\$1" ]; do shift; done
exec bash -c "\$*"
EOF
chmod +x fake-ssh

names=(
    "with space"
    "q'uote\"s"
    'd$(touch pwned-dollar)'
    'b`touch pwned-back`'
    's;touch pwned-semi;'
)
mkdir scripts
for engine in local ssh; do
    for name in "${names[@]}"; do
        mkdir -p "$engine/$name"
        # The sweep file and its default out folder share the name.
        script="$WORK/scripts/${name// /_}.txt"
        printf 'calc 30\n' >"$script"
        cat >"$engine/$name/$name.toml" <<TOML
seeds = [3]
sizes = ["16x8"]
steps = 30
writes = ["record", "stats"]
stats_every = 10
scripts = ["$(sed 's/[\\"]/\\&/g' <<<"$script")"]
TOML
        opts=(--cores 1)
        [ $engine = ssh ] && opts=(--engine ssh --hosts 1/alpha --ssh "$WORK/fake-ssh")
        (cd "$engine/$name" && "$SWEEP" run --sim "$SIM" "${opts[@]}" "$name.toml") >run.out 2>&1
        rc=$?
        [ "$rc" = 0 ] && grep -q '^finished 1 stopped 0 failed 0 missing 0$' run.out ||
            fail "$engine '$name': status $rc: $(cat run.out)"
        [ -s "$engine/$name/$name/runs/w16-h8-n30-t1-s00000003-c"*/stats.csv ] ||
            fail "$engine '$name': no statistics in $(ls -R "$engine/$name")"
        "$SWEEP" gather --no-plot "$engine/$name/$name" >gather.out 2>&1 || fail "$engine '$name': gather: $(cat gather.out)"
    done
done
ran=$(find "$WORK" -name "pwned-*")
[ -z "$ran" ] || fail "a name ran as a command: $ran"
finish sweep-names
