#!/bin/bash
# cmake --install into a staging directory: the programs and the sweep
# driver, the README with its pictures and the example start-up script, the
# menu entry with its icon and the manual pages land where a desktop looks
# for them; the window program answers --help and --version without a
# window, the installed sweep driver finds the installed runner, and the
# installed runner finds its start-up script in the user's configuration
# directory.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$BUILD" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
R="$work/root/usr"
D="$R/share/doc/morvane"
want=(bin/morvane-sim bin/morvane-sweep share/doc/morvane/README.md share/doc/morvane/examples/init.txt
      share/doc/morvane/docs/many-worlds.toml share/man/man1/morvane-sim.1)
pages=(morvane-sim)
if [ -x "$BUILD/morvane" ]; then
    want+=(bin/morvane share/applications/morvane.desktop share/icons/hicolor/128x128/apps/morvane.png
           share/man/man1/morvane.1)
    pages+=(morvane)
fi
for f in "${want[@]}"; do
    [ -s "$R/$f" ] || fail "not installed: $f"
done
for p in morvane-sim morvane-sweep; do
    [ -x "$R/bin/$p" ] || fail "$p is not executable"
done

# Every picture the installed README shows is there, at the path it names.
pictures=$(grep -o '](docs/[^)]*)' "$D/README.md" | sed 's/^](//; s/)$//')
[ -n "$pictures" ] || fail "the README shows no pictures"
for f in $pictures; do
    [ "$(head -c 8 "$D/$f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "the README shows $f, which is not installed beside it as a PNG"
done

# The installed sweep driver runs the installed runner unless told another.
(cd "$work" && "$R/bin/morvane-sweep" run "$D/docs/many-worlds.toml" --out sweep --dry-run >sweep.out 2>&1) ||
    fail "the installed morvane-sweep: $(cat "$work/sweep.out")"
runs=$(grep -c -- ' --seed ' "$work/sweep.out" || true)
[ "$runs" -gt 0 ] && [ "$(grep -c "^$R/bin/morvane-sim " "$work/sweep.out")" -eq "$runs" ] ||
    fail "the installed morvane-sweep does not run the installed runner: $(cat "$work/sweep.out")"

# The window program answers its options without a display, and refuses
# anything else in one line. args | status | standard output (a pattern) |
# lines on standard error
if [ -x "$BUILD/morvane" ]; then
    version=$("$R/bin/morvane-sim" --version | sed 's/^morvane-sim //')
    cases=("--help|0|^usage: morvane |0" "-h|0|^usage: morvane |0" "--version|0|^morvane $version\$|0"
           "--bogus|2||1" "--help --version|2||1" "world.txt|2||1")
    for c in "${cases[@]}"; do
        IFS='|' read -r args want out errs <<<"$c"
        got=0
        # shellcheck disable=SC2086
        env -u DISPLAY -u WAYLAND_DISPLAY "$R/bin/morvane" $args >"$work/out" 2>"$work/err" || got=$?
        [ "$got" -eq "$want" ] || fail "morvane $args: exit $got, expected $want: $(cat "$work/err")"
        if [ -n "$out" ]; then
            grep -q -- "$out" "$work/out" || fail "morvane $args printed: $(cat "$work/out")"
        else
            [ ! -s "$work/out" ] || fail "morvane $args printed: $(cat "$work/out")"
        fi
        [ "$(wc -l <"$work/err")" -eq "$errs" ] || fail "morvane $args: standard error was: $(cat "$work/err")"
    done
    got=0
    "$R/bin/morvane" --help >/dev/full 2>/dev/null || got=$?
    [ "$got" -eq 1 ] || fail "morvane --help into a full disk: exit $got"
fi

# The menu entry names a program and an icon that were installed.
if [ -x "$BUILD/morvane" ]; then
    d="$R/share/applications/morvane.desktop"
    [ "$(head -n1 "$d")" = "[Desktop Entry]" ] || fail "the menu entry has no [Desktop Entry] header"
    for key in Type=Application Name=Morvane Exec=morvane Icon=morvane Terminal=false; do
        grep -qx "$key" "$d" || fail "the menu entry lacks $key"
    done
    if command -v desktop-file-validate >/dev/null; then
        problems=$(desktop-file-validate "$d" 2>&1) || fail "the menu entry is refused: $problems"
        ! grep -E ': (error|warning):' <<<"$problems" || fail "the menu entry has problems: $problems"
    fi
    [ "$(head -c 8 "$R/share/icons/hicolor/128x128/apps/morvane.png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "the icon is not a PNG"
fi

# Each manual page renders without warnings where groff is at hand, and
# names every option its program's --help lists.
for p in "${pages[@]}"; do
    page="$R/share/man/man1/$p.1"
    if command -v groff >/dev/null; then
        warnings=$(groff -man -ww -z "$page" 2>&1)
        [ -z "$warnings" ] || fail "the manual page of $p has warnings: $warnings"
    fi
    man_text=$(sed 's/\\-/-/g' "$page")
    for opt in $(env -u DISPLAY "$R/bin/$p" --help | grep -o -- '^  --[a-z-]*'); do
        grep -q -- "$opt" <<<"$man_text" || fail "the manual page of $p lacks $opt"
    done
done

# The installed runner playing a session in a directory without config/ runs
# init.txt from $XDG_CONFIG_HOME/morvane; a config/init.txt of the working
# directory wins.
mkdir -p "$work/xdg/morvane" "$work/run"
: >"$work/run/empty.txt"
printf 'echo from the user config\n' >"$work/xdg/morvane/init.txt"
(cd "$work/run" && XDG_CONFIG_HOME="$work/xdg" "$R/bin/morvane-sim" --seed 1 --steps 1 --script empty.txt >out.txt 2>/dev/null) ||
    fail "the installed runner failed"
grep -qx "from the user config" "$work/run/out.txt" || fail "init.txt of XDG_CONFIG_HOME did not run: $(cat "$work/run/out.txt")"
mkdir -p "$work/run/config"
printf 'echo from the working directory\n' >"$work/run/config/init.txt"
(cd "$work/run" && XDG_CONFIG_HOME="$work/xdg" "$R/bin/morvane-sim" --seed 1 --steps 1 --script empty.txt >out.txt 2>/dev/null)
grep -qx "from the working directory" "$work/run/out.txt" && ! grep -q "user config" "$work/run/out.txt" ||
    fail "config/init.txt of the working directory did not come first: $(cat "$work/run/out.txt")"
echo PASS
