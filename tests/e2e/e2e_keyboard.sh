#!/bin/bash
# Keyboards other than US English, under Xvfb with the layout set by
# setxkbmap and keys pressed by their places (X keycodes of a PC keyboard):
# AltGr text reaches the console (German: @ [ ] { } \ | ~; French: #), the
# left Alt and the right Alt of a US layout still type nothing, and on a
# Russian layout the letter keys steer and command the view by their places.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"
command -v setxkbmap >/dev/null || e2e_fail "missing tool setxkbmap (run tools/install-deps.sh test)"

# Keycodes: 24 q, 40 d, 53 x, 46 l, 37 the left Ctrl, 17..19 8 9 0, 16 7, 12 3, 20 the key
# right of 0, 21 the key left of Backspace, 34 the key right of P, 94 the
# key left of Z (ISO), 64 the left Alt, 108 the right Alt (AltGr).
ALTGR=108 LALT=64
altgr() { local c; for c in "$@"; do e2e_physical_key down $ALTGR; e2e_physical_key press "$c"; e2e_physical_key up $ALTGR; done; }

e2e_start_app "seed 1234"
RUN=$(e2e_tmp)/run
# The layout is set once the program holds its connection: Xvfb goes back
# to its built-in keymap when its last client leaves.
setxkbmap de || e2e_fail "setxkbmap de failed"
sleep 0.3

# Each script resizes the window; the size tells which script the typed
# line named, so every character of its name must have arrived.
printf 'window 640 360\n' > "$RUN/k@[]{}\\|~.txt"
printf 'window 720 400\n' > "$RUN/k.txt"

e2e_key F2
sleep 0.2
e2e_type "load k"
#      @   [  ]  {  }  \   |   ~
altgr 24 17 18 16 19 20 94 35
e2e_type ".txt"
e2e_key Return
e2e_wait_for "AltGr text in the console (client size 640 360)" sh -c \
    "xwininfo -id $(e2e_window_id) | grep -q 'Width: 640' && xwininfo -id $(e2e_window_id) | grep -q 'Height: 360'"

# The left Alt is Alt: the same keys type nothing, so the line names k.txt.
e2e_type "load k"
for c in 24 17 18 16 19 20 94 35; do
    e2e_physical_key down $LALT; e2e_physical_key press "$c"; e2e_physical_key up $LALT
done
e2e_type ".txt"
e2e_key Return
e2e_wait_for "Alt keys typed nothing (client size 720 400)" sh -c \
    "xwininfo -id $(e2e_window_id) | grep -q 'Width: 720'"

# French: # is AltGr+3. "#" starts a comment, so the height reads 36.
setxkbmap fr || e2e_fail "setxkbmap fr failed"
sleep 0.3
e2e_type "window 720 36"
altgr 12
e2e_type "0"
e2e_key Return
e2e_wait_for "AltGr+3 typed # (client height 36)" sh -c \
    "xwininfo -id $(e2e_window_id) | grep -q 'Height: 36\$'"
# US English: the right Alt is a plain Alt, which types nothing; a typed q
# would cut the height to 45.
setxkbmap us || e2e_fail "setxkbmap us failed"
sleep 0.3
e2e_type "window 800 45"
altgr 24
e2e_type "0"
e2e_key Return
e2e_wait_for "the right Alt of a US layout typed nothing (client size 800 450)" sh -c \
    "xwininfo -id $(e2e_window_id) | grep -q 'Width: 800' && xwininfo -id $(e2e_window_id) | grep -q 'Height: 450'"
e2e_key F2

# Russian: the keys of W A S D and of the view's letters type Cyrillic
# letters; they still move the camera and command the view by their places.
setxkbmap ru || e2e_fail "setxkbmap ru failed"
sleep 0.3
e2e_mouse_move 799 449
sleep 0.3
# The fitted world reaches x 780 on its right; holding D moves the camera
# right, so the clear colour shows there.
e2e_wait_change 780 225 "153 153 255"
e2e_physical_key down 40
sleep 0.6
e2e_physical_key up 40
e2e_wait_pixel 780 225 153 153 255 8
# picture_changes WHAT KEYCODE...: presses the keys (the last one with the
# ones before it held) and waits until the picture differs.
picture_changes() {
    local what=$1 sum deadline c; shift
    sleep 1
    sum=$(md5sum <"$(e2e_capture)")
    for c in "${@:1:$#-1}"; do e2e_physical_key down "$c"; done
    e2e_physical_key press "${@: -1}"
    for c in "${@:1:$#-1}"; do e2e_physical_key up "$c"; done
    deadline=$((SECONDS + E2E_TIMEOUT))
    while [ "$(md5sum <"$(e2e_capture)")" = "$sum" ]; do
        [ $SECONDS -ge $deadline ] && e2e_fail "$what"
        sleep 0.1
    done
}
# The key of X shows the info window; Ctrl with the key of L the console.
picture_changes "the key of X did not show the info window" 53
picture_changes "Ctrl with the key of L did not show the console" 37 46

setxkbmap us
e2e_close_window
e2e_wait_exit 0
e2e_pass
