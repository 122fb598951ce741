#!/bin/bash
# The platform layer under the real program: F11 full screen over the whole
# display and back to the saved rectangle, Ctrl+L arriving as control code
# 12, and the re-presented picture while the world steps once every seven
# frames (it must stay the last picture, never black), and typed text in
# the console: non-ASCII characters arrive as UTF-16 code units, text typed
# with Alt held does not.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"
e2e_start_app "step -5; calc"

pos=$(e2e_window_pos)
e2e_key F11
deadline=$((SECONDS + E2E_TIMEOUT))
until [ "$(e2e_client_size)" = "1280 800" ]; do
    [ $SECONDS -ge $deadline ] && e2e_fail "full screen: client is $(e2e_client_size)"
    sleep 0.1
done
[ "$(e2e_window_pos)" = "0 0" ] || e2e_fail "full screen: window at $(e2e_window_pos)"
# The picture follows the new size: the clear colour in the far corner.
e2e_wait_pixel 1277 797 153 153 255

e2e_key F11
deadline=$((SECONDS + E2E_TIMEOUT))
until [ "$(e2e_client_size)" = "800 450" ]; do
    [ $SECONDS -ge $deadline ] && e2e_fail "leaving full screen: client is $(e2e_client_size)"
    sleep 0.1
done
[ "$(e2e_window_pos)" = "$pos" ] || e2e_fail "leaving full screen: window at $(e2e_window_pos), was $pos"
e2e_wait_pixel 797 447 153 153 255

# Slow stepping re-presents the kept copy of the last frame between renders:
# every capture over two seconds shows the clear colour, none is black.
for i in $(seq 1 20); do
    e2e_expect_pixel 2 440 153 153 255
    sleep 0.1
done

# Ctrl+L toggles the console: its input row (row 2, below the HUD line)
# shows the prompt on the grey box.
e2e_capture >/dev/null
before=$(e2e_pixel 5 37)
e2e_key ctrl+l
e2e_wait_change 5 37 "$before"

# Console rows with the HUD line in row 1: after "cls" the input line is in
# row 2; after one more command the reply is in row 2 and the input line in
# row 3. A row's grey box reaches x = text width + 6, so x = 20 is inside
# the box of a two-unit-wide reply ("ab", or one full-width "あ") and outside
# the box of "a". The world is stopped, so what lies behind stays the same.
BOX_ON_CLEAR="117 117 148"   # the grey box over the clear colour
e2e_type "stop"; e2e_key Return
e2e_wait_pixel 5 57 $BOX_ON_CLEAR
e2e_type "cls"; e2e_key Return
e2e_wait_pixel 5 57 153 153 255
e2e_capture >/dev/null
empty2=$(e2e_pixel 40 40)

# echo_reply TEXT [ALT_KEY [KEY]]: runs "echo TEXT" (then presses Alt+ALT_KEY
# and KEY when given), sets REPLY_PX to pixel (20, 40) of the reply row and clears
# the console again.
echo_reply() {
    e2e_type "echo $1"
    [ -n "${3-}" ] && e2e_key "$3"
    [ -n "${2-}" ] && e2e_key "alt+$2"
    e2e_wait_change 40 40 "$empty2"
    e2e_key Return
    e2e_wait_pixel 5 57 $BOX_ON_CLEAR
    e2e_wait_pixel 40 40 $empty2
    e2e_capture >/dev/null
    REPLY_PX=$(e2e_pixel 20 40)
    e2e_type "cls"; e2e_key Return
    e2e_wait_pixel 5 57 153 153 255
}
echo_reply "a"; one=$REPLY_PX
echo_reply "ab"; two=$REPLY_PX
[ "$one" != "$two" ] || e2e_fail "a reply of two units looks like one of one unit ($one)"
echo_reply "a" b
[ "$REPLY_PX" = "$one" ] || e2e_fail "Alt+b typed a character ($REPLY_PX, expected $one)"
e2e_bind_keysym U3042
sleep 0.5   # the program takes in the new keymap
echo_reply "" "" U3042
[ "$REPLY_PX" = "$two" ] || e2e_fail "あ did not arrive as one full-width unit ($REPLY_PX, expected $two)"

e2e_close_window
e2e_wait_exit 0
e2e_pass
