#!/bin/bash
# The platform layer under the real program: F11 full screen over the whole
# display and back to the saved rectangle, Ctrl+L arriving as control code
# 12, and the re-presented picture while the world steps once every seven
# frames (it must stay the last picture, never black).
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

e2e_close_window
e2e_wait_exit 0
e2e_pass
