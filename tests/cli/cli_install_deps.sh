#!/bin/bash
# The dependency installer against stand-in package tools: it installs only
# what is missing, keeps the daemons it installed from starting at boot,
# leaves alone the ones the machine had, and goes on with one line where
# there is no apt. Then CMake's own report of a missing library.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Stand-ins, each logging its call. dpkg-query says installed for the
# packages in $STUB/installed ("*": all); sudo drops the environment as
# sudo's env_reset does; apt-get and systemctl exit with $STUB/NAME.rc.
stubs() {
    local dir=$1
    shift
    rm -rf "$dir"
    mkdir -p "$dir/bin"
    : >"$dir/installed" >"$dir/log"
    for t in bash grep mktemp rm cat env; do ln -s "$(command -v "$t")" "$dir/bin/$t"; done
    printf '#!/bin/bash\necho 1000\n' >"$dir/bin/id"
    printf '#!/bin/bash\necho "sudo $*" >>"%s/log"\nexec env -i PATH="$PATH" "$@"\n' "$dir" >"$dir/bin/sudo"
    printf '#!/bin/bash\np=${*: -1}\ngrep -qx -e "$p" -e "*" "%s/installed" && echo "install ok installed"\nexit 0\n' \
        "$dir" >"$dir/bin/dpkg-query"
    for t in "$@"; do
        printf '#!/bin/bash\necho "%s FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"%s/log"\nexit $(cat "%s/%s.rc" 2>/dev/null || echo 0)\n' \
            "$t" "$dir" "$dir" "$t" >"$dir/bin/$t"
    done
    chmod +x "$dir"/bin/*
}

# name | argument | packages already installed | systemctl there |
#   apt-get status | systemctl status | exit status | what the last
#   privileged call must be ("-": no call at all; "apt": the install) |
#   what standard error's last line must say
D='systemctl FRONTEND= disable( --now)? --quiet'
cases=("nothing there|test||yes|0|0|0|$D munge slurmctld slurmd|"
       "only the run packages|run||yes|0|0|0|apt|"
       "own daemons kept|test|slurmctld munge|yes|0|0|0|$D slurmd|"
       "everything there|test|*|yes|0|0|0|-|"
       "no systemctl|test||no|0|0|0|update-rc.d FRONTEND= slurmd disable|"
       "apt fails|test||yes|100|0|1|apt-get FRONTEND= update -qq|"
       "disable fails|test||yes|0|1|1|$D munge slurmctld slurmd|could not keep munge slurmctld slurmd from starting at boot")
for c in "${cases[@]}"; do
    IFS='|' read -r name arg installed systemctl apt_rc sysd_rc want last err <<<"$c"
    st="$work/stub"
    if [ "$systemctl" = yes ]; then stubs "$st" apt-get systemctl; else stubs "$st" apt-get update-rc.d; fi
    tr ' ' '\n' <<<"$installed" >"$st/installed"
    echo "$apt_rc" >"$st/apt-get.rc"
    echo "$sysd_rc" >"$st/systemctl.rc"
    got=0
    PATH="$st/bin" bash "$SRC/tools/install-deps.sh" "$arg" >"$work/out" 2>"$work/err" || got=$?
    [ "$got" -eq "$want" ] || fail "$name: exit $got, expected $want: $(cat "$work/err")"
    calls=$(grep -v '^sudo' "$st/log" || true)
    case "$last" in
        -) [ -z "$calls" ] || fail "$name: expected no call, got: $calls" ;;
        apt) [[ "$(tail -n1 <<<"$calls")" == "apt-get FRONTEND=noninteractive install "* ]] ||
                 fail "$name: the install was not the last call: $calls" ;;
        *) tail -n1 <<<"$calls" | grep -Eqx "$last" || fail "$name: the last call was not '$last': $calls" ;;
    esac
    [ -z "$err" ] || [[ "$(tail -n1 "$work/err")" == *"$err" ]] || fail "$name: standard error was: $(cat "$work/err")"
    # Every call that changes the machine goes through sudo.
    [ "$(grep -c '^sudo' "$st/log")" -eq "$(grep -vc '^sudo' "$st/log")" ] ||
        fail "$name: a call without sudo: $(cat "$st/log")"
done

# What the runs above installed, checked on the first case's log: every
# missing package at once, without recommends, after an update.
stubs "$work/stub" apt-get systemctl
PATH="$work/stub/bin" bash "$SRC/tools/install-deps.sh" test >/dev/null 2>&1
grep -qx 'apt-get FRONTEND= update -qq' "$work/stub/log" || fail "no apt-get update: $(cat "$work/stub/log")"
install=$(grep '^apt-get FRONTEND=noninteractive install' "$work/stub/log")
for p in libsdl2-dev libgtest-dev munge slurmd xvfb; do
    grep -qw -- "$p" <<<"$install" || fail "the install lacks $p: $install"
done
grep -q -- '--no-install-recommends' <<<"$install" || fail "the install takes recommends: $install"

# Where apt is missing: one line that says so, and the script goes on.
stubs "$work/stub"
rm "$work/stub/bin/dpkg-query"
PATH="$work/stub/bin" bash "$SRC/tools/install-deps.sh" test >"$work/out" 2>"$work/err"
[ ! -s "$work/out" ] && [ "$(wc -l <"$work/err")" -eq 1 ] && grep -q 'not checked' "$work/err" ||
    fail "no apt: $(cat "$work/out" "$work/err")"

# CMake's report of missing libraries names each one's Debian package and
# the installer, all of them in one configure.
gen=()
grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja' "$BUILD/CMakeCache.txt" && gen=(-G Ninja)
if cmake -S "$SRC" -B "$work/configure" "${gen[@]}" -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_zstd=ON -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON \
        -DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DCMAKE_DISABLE_FIND_PACKAGE_Freetype=ON \
        >"$work/cmake.out" 2>"$work/cmake.err"; then
    fail "CMake configured without libpng, zstd, OpenSSL, SDL2 and FreeType"
fi
for p in libpng-dev libzstd-dev libssl-dev libsdl2-dev libfreetype-dev tools/install-deps.sh; do
    grep -q -- "$p" "$work/cmake.err" || fail "CMake's error does not name $p: $(cat "$work/cmake.err")"
done
echo PASS
