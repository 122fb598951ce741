#!/bin/bash
# cmake --install into a staging directory: the programs, the README and the
# example start-up script, the menu entry with its icon and the runner's
# manual page land where a desktop looks for them, and the installed runner
# finds its start-up script in the user's configuration directory.
set -euo pipefail
BUILD=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$BUILD" --prefix /usr >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"
R="$work/root/usr"
want=(bin/morvane-sim share/doc/morvane/README.md share/doc/morvane/examples/init.txt
      share/man/man1/morvane-sim.1)
[ -x "$BUILD/morvane" ] &&
    want+=(bin/morvane share/applications/morvane.desktop share/icons/hicolor/128x128/apps/morvane.png)
for f in "${want[@]}"; do
    [ -s "$R/$f" ] || fail "not installed: $f"
done
[ -x "$R/bin/morvane-sim" ] || fail "morvane-sim is not executable"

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

# The manual page renders without warnings where groff is at hand.
if command -v groff >/dev/null; then
    warnings=$(groff -man -ww -z "$R/share/man/man1/morvane-sim.1" 2>&1)
    [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
fi

# The manual page names every option the runner's --help lists.
man_text=$(sed 's/\\-/-/g' "$R/share/man/man1/morvane-sim.1")
for opt in $("$R/bin/morvane-sim" --help | grep -o -- '^  --[a-z-]*'); do
    grep -q -- "$opt" <<<"$man_text" || fail "the manual page lacks $opt"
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
