#!/bin/bash
# Makes share/morvane.png, the program's 128 x 128 icon: a corner of the
# busy west of docs/screenshot-agents.png (a front of two founder lines,
# newborns in flight), which tools/screenshot_agents.sh takes from a real run.
# Usage: tools/make_icon.sh
SRC=$(cd "$(dirname "$0")/.." && pwd)
convert "$SRC/docs/screenshot-agents.png" -crop 320x320+0+200 +repage \
    -filter box -resize 128x128 -strip "png:$SRC/share/morvane.png.part" &&
    mv "$SRC/share/morvane.png.part" "$SRC/share/morvane.png" &&
    echo "wrote $SRC/share/morvane.png"
