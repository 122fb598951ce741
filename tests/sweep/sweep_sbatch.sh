#!/bin/bash
# What the driver asks of sbatch, through a stand-in that keeps its words
# and runs nothing: the warning before the time limit falls within the
# task's time, whether the driver sets the time or --sbatch-arg does; and
# the task's batch script ignores the warning until the task takes it, so
# that one that comes as the task starts does not end it.
# Usage: sweep_sbatch.sh BUILD_DIR SOURCE_DIR
source "$(dirname "$0")/sweep_lib.sh"
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

mkdir bin
printf '#!/bin/bash\nprintf "%%s\\n" "$@" >"$STANDIN_ARGS"\necho 77\n' >bin/sbatch
printf '#!/bin/bash\nexit 1\n' >bin/scontrol
cp bin/scontrol bin/sinfo
chmod +x bin/*
printf 'seed_count = 1\nsizes = ["160x80"]\nsteps = 20000\npack = 1\n' >one.toml

# NAME|--sbatch-arg words|the warning asked
while IFS='|' read -r what extra want; do
    rm -rf one
    PATH="$WORK/bin:$PATH" STANDIN_ARGS="$WORK/args" "$SWEEP" run --sim "$SIM" one.toml --out one --engine slurm --no-wait \
        $extra </dev/null >run.out 2>&1 || fail "$what: $(cat run.out)"
    grep -qx -- "--signal=B:USR1@$want" args || fail "$what: sbatch was given $(grep -- --signal args)"
done <<'CASES'
the driver's own time||70
a time of a minute|--sbatch-arg=--time=1|30
a time of 40 s as -t|--sbatch-arg -t0:40|20
a time of a day|--sbatch-arg --time=1-00:00:00|70
CASES

# The task's batch script, its warning sent every 5 ms from the exec of the
# task on: it is ignored until the task's handler takes it, never fatal.
wrap=$(sed -n 's/^--wrap=//p' args)
case "$wrap" in "trap '' USR1; exec "*) ;; *) fail "the batch script: $wrap" ;; esac
"$PY" - "$wrap" <<'PYEOF' || fail "a warning as the task starts ended it"
import signal, subprocess, sys, time
p = subprocess.Popen(["sh", "-c", sys.argv[1]], env={"SLURM_ARRAY_TASK_ID": "0", "PATH": "/usr/bin:/bin"},
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
# From the exec of the task on, before Python has read the driver.
python = sys.argv[1].split("exec ", 1)[-1].split()[0].encode()
while p.poll() is None and not open("/proc/%d/cmdline" % p.pid, "rb").read().startswith(python):
    time.sleep(0.001)
while p.poll() is None:
    p.send_signal(signal.SIGUSR1)
    time.sleep(0.005)
sys.exit(p.returncode == -signal.SIGUSR1)
PYEOF
finish sweep-sbatch
