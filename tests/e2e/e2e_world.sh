#!/bin/bash
# The world view in the real window on a fixed seed: every cell's pixel shows
# the identity layer, then (after m) the species layer and (after n) the
# identity layer again (and the ability layer after the comma), with the terrain overlay blended over it or not as
# the full stop toggles it; the light blue ground shows around the world.
# The expected picture comes from the same world run headless, and the
# picture the headless runner writes for each view shows the same colours.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"

SEED=42
STEPS=2000
HELPER="$E2E_BUILD/helper_world_texels"
[ -x "$HELPER" ] || e2e_fail "no $HELPER"

# expect_view MODE OVERLAY: captures until the window shows the world at
# STEPS in that colour mode and overlay state.
expect_view() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) out=""
    while :; do
        if e2e_capture >/dev/null; then
            out=$("$HELPER" "$SEED" "$STEPS" "$1" "$2" "$E2E_SHOT" 2>&1) && { e2e_log "$out"; return 0; }
        fi
        [ $SECONDS -ge $deadline ] && e2e_fail "colour mode $1 overlay $2: $out"
        sleep 0.2
    done
}

# expect_picture MODE OVERLAY: the runner's picture of the same world in
# that colour mode and overlay state is what the last capture shows.
expect_picture() {
    local dir="$E2E_TMP/pic$1$2" out
    mkdir -p "$dir"
    printf 'color %s %s\ncalc %s\n' "$1" "$2" "$STEPS" > "$dir/view.txt"
    (cd "$dir" && "$E2E_BUILD/morvane-sim" --seed "$SEED" --script view.txt --picture pic.png) \
        >/dev/null 2>&1 || e2e_fail "the runner wrote no picture for colour mode $1 overlay $2"
    convert "$dir/pic.png" "ppm:$dir/pic.ppm" || e2e_fail "cannot read the picture"
    out=$(python3 "$E2E_SOURCE/tests/e2e/picture_matches.py" "$E2E_SHOT" "$dir/pic.ppm" 2>&1) ||
        e2e_fail "picture of colour mode $1 overlay $2: $out"
    e2e_log "picture: $out"
}

e2e_start_app "seed $SEED; calc step 50 $STEPS"
read -r W H <<<"$(e2e_client_size)"
[ "$W $H" = "800 450" ] || e2e_fail "client area is $W x $H"

expect_view 0 1          # start-up: identity layer with the terrain overlay
expect_picture 0 1
e2e_key period
expect_view 0 0          # the full stop takes the overlay away
expect_picture 0 0
e2e_key m
expect_view 1 0          # m shows the species layer
expect_picture 1 0
e2e_key period
expect_view 1 1          # and the full stop brings the overlay back
expect_picture 1 1
e2e_key comma
expect_view 3 1          # the comma shows the ability layer
expect_picture 3 1
e2e_key n
expect_view 0 1          # n goes back to the identity layer

e2e_close_window
e2e_wait_exit 0
e2e_pass
