#!/bin/bash
# A single-node Slurm cluster on loopback for the sweep tests, with its own
# munge daemon, ports, state and logs in one directory, started and stopped
# by hand (no systemd).
#   slurm_cluster.sh start DIR   prints "export SLURM_CONF=DIR/slurm.conf"
#   slurm_cluster.sh stop DIR    stops the daemons by their pid files
# With a third argument, the pid of the test's shell, start also leaves a
# watcher in a session of its own: a test killed outright (ctest at its
# timeout) runs no exit trap, and the watcher stops the daemons once that
# shell is gone. It ends by itself when DIR is removed.
# start exits 77 when the cluster cannot be had here (no Slurm, not root).
# The node has SLURM_TEST_CPUS CPUs (default 2) and SLURM_TEST_MEMORY MiB
# (default 4096).
set -u
cmd=$1
DIR=$2

stop() {
    local pids=""
    for f in "$DIR"/slurmd.pid "$DIR"/slurmctld.pid "$DIR"/munge/munged.pid; do
        [ -s "$f" ] || continue
        local p
        p=$(cat "$f")
        kill "$p" 2>/dev/null && pids="$pids $p"
        rm -f "$f" # a second stop (the watcher's) signals no pid again
    done
    # Wait for each to go; one that hangs is killed outright.
    for p in $pids; do
        for _ in $(seq 100); do
            kill -0 "$p" 2>/dev/null || break
            sleep 0.1
        done
        kill -9 "$p" 2>/dev/null
    done
    return 0
}

if [ "$cmd" = stop ]; then
    stop
    exit 0
fi
if [ "$cmd" = watch ]; then
    while kill -0 "$3" 2>/dev/null && [ -e "$DIR/slurm.conf" ]; do sleep 1; done
    [ -e "$DIR/slurm.conf" ] && stop
    exit 0
fi

# The daemons sit in sbin, which a PATH without root's directories lacks.
PATH=$PATH:/usr/sbin:/sbin
for t in slurmctld slurmd munged sbatch squeue scontrol; do
    command -v "$t" >/dev/null || { echo "no $t" >&2; exit 77; }
done
[ "$(id -u)" = 0 ] && id munge >/dev/null 2>&1 || { echo "needs root and the munge user" >&2; exit 77; }

mkdir -p "$DIR"/munge/key "$DIR"/state "$DIR"/spool
chmod 755 "$DIR" "$DIR"/munge
chmod 700 "$DIR"/munge/key
chown -R munge:munge "$DIR"/munge
# A key of this cluster's own.
runuser -u munge -- sh -c "umask 077; head -c 1024 /dev/urandom > '$DIR/munge/key/munge.key'"
runuser -u munge -- munged --socket="$DIR/munge/munge.socket" \
    --key-file="$DIR/munge/key/munge.key" --pid-file="$DIR/munge/munged.pid" \
    --log-file="$DIR/munge/munged.log" --seed-file="$DIR/munge/munged.seed" ||
    { echo "munged did not start" >&2; cat "$DIR/munge/munged.log" >&2; exit 1; }

# Two free loopback ports, for the controller and the node daemon.
read -r P1 P2 < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
HOST=$(hostname -s)
cat >"$DIR/slurm.conf" <<CONF
ClusterName=morvane
SlurmctldHost=$HOST(127.0.0.1)
SlurmctldPort=$P1
SlurmdPort=$P2
SlurmUser=root
AuthType=auth/munge
# cred_expire: a requeued job waits this long, not two minutes, to start again.
AuthInfo=socket=$DIR/munge/munge.socket,cred_expire=5
CredType=cred/munge
StateSaveLocation=$DIR/state
SlurmdSpoolDir=$DIR/spool
SlurmctldPidFile=$DIR/slurmctld.pid
SlurmdPidFile=$DIR/slurmd.pid
SlurmctldLogFile=$DIR/slurmctld.log
SlurmdLogFile=$DIR/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/builtin
# Start tasks as soon as CPUs free up or a requeued task may start again,
# not on the next scheduling tick of a minute.
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0,sched_interval=1
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MailProg=/bin/true
# Low, so that the sweep tests see an array split.
MaxArraySize=6
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=node0 NodeAddr=127.0.0.1 NodeHostname=$HOST CPUs=${SLURM_TEST_CPUS:-2} RealMemory=${SLURM_TEST_MEMORY:-4096} State=UNKNOWN
# A job in urgent preempts the sweep's, which Slurm requeues: SIGTERM,
# KillWait seconds to stop, then SIGKILL.
PreemptType=preempt/partition_prio
PreemptMode=REQUEUE
PartitionName=sweep Nodes=node0 Default=YES MaxTime=INFINITE State=UP PriorityTier=1
PartitionName=urgent Nodes=node0 MaxTime=INFINITE State=UP PriorityTier=2 PreemptMode=OFF
CONF
export SLURM_CONF="$DIR/slurm.conf"
slurmctld -c -f "$SLURM_CONF" || { stop; cat "$DIR/slurmctld.log" >&2; exit 1; }
slurmd -f "$SLURM_CONF" -N node0 || { stop; cat "$DIR/slurmd.log" >&2; exit 1; }
# Ready when the node answers as idle.
for _ in $(seq 150); do
    if sinfo -h -o %t 2>/dev/null | grep -qx idle; then
        [ $# -ge 3 ] && setsid bash "$0" watch "$DIR" "$3" </dev/null >/dev/null 2>&1 &
        echo "export SLURM_CONF=$SLURM_CONF"
        exit 0
    fi
    sleep 0.1
done
echo "the node did not come up" >&2
tail -5 "$DIR/slurmctld.log" "$DIR/slurmd.log" >&2
stop
exit 1
