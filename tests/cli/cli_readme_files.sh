#!/bin/bash
# Every file the README's example commands write in the tree is one git
# ignores, and the files they read stay visible: the outputs are taken from
# the examples themselves (redirections, the runner's and the sweep driver's
# output options, the save commands of the scripts they write, ffmpeg's
# movie) and from the commands quoted in the text (`--lineage tree.nwk`), so
# an example added later is checked too.
set -euo pipefail
SRC=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v git >/dev/null || fail "git is needed (make test installs it)"

# The example commands, continuation lines joined.
commands=$(sed -n 's/^    //p' "$SRC/README.md" | sed -e ':a' -e '/\\$/N; s/\\\n *//; ta' |
    grep -E '^(build/morvane-sim|printf|tools/morvane-sweep|ffmpeg) ' || true)
[ -n "$commands" ] || fail "no example commands found in the README"
# Commands quoted in the text, less the ones with placeholders (FILE, DIR).
commands+=$'\n'$(grep -oE '`[^`]+`' "$SRC/README.md" | tr -d '`' | grep -vE 'FILE|DIR|NAME|PATH' || true)

outputs=$( (
    grep -E '^(build/morvane-sim|printf|tools/morvane-sweep|ffmpeg) ' <<<"$commands" |
        grep -oE '> *[^ &|;]+' | sed 's/^> *//'
    grep -oE -- '--(snapshot|save|stats|lineage|lineage-living|genotypes|picture|record) [^ ]+' <<<"$commands" | cut -d' ' -f2 | grep -vx -- -
    grep -oE -- '--frames [^ ]+' <<<"$commands" | sed 's/^--frames //; s|$|/frame_000000.png|'
    grep -oE -- '--out [^ ]+' <<<"$commands" | sed 's/^--out //; s|$|/runs/x/record.json|'
    grep -oE '(tag|picture|stats|lineage|genotypes|world) (save|plot) [^ \\]+' <<<"$commands" | cut -d' ' -f3
    grep -E '^ffmpeg ' <<<"$commands" | awk '{print $NF}'
) | grep -vE '^["~/]' | sort -u) # names outside the tree (home, absolute) are not the tree's
for f in "frames/frame_000000.png" "run.csv" "tree.nwk" "day1.world" "ancestors.txt" "world.mp4"; do
    grep -qx "$f" <<<"$outputs" || fail "the examples' outputs were not read right: $f is missing from: $outputs"
done

git -C "$work" init -q
cp "$SRC/.gitignore" "$work/.gitignore"
for f in $outputs; do
    git -C "$work" check-ignore -q --no-index "$f" || fail "the README's examples write $f, which git does not ignore"
done
# What the examples read, and the tree's own files beside them.
for f in config/init.txt docs/many-worlds.toml tools/morvane-sweep README.md fuzz/corpus_tag/x.txt; do
    ! git -C "$work" check-ignore -q --no-index "$f" || fail "git ignores $f"
done
echo PASS
