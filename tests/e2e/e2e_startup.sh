#!/bin/bash
# Start-up and close: the window opens with an 800 x 450 client area, the
# light blue clear colour shows around the fitted world, and closing the
# window ends the program with exit code 0.
source "$2/tests/e2e/lib.sh"

# Without a display: exit code 1 and one line on standard error saying why.
rc=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY "$1/morvane" 2>&1 >/dev/null) || rc=$?
[ "$rc" -eq 1 ] || e2e_fail "no display: exit code $rc, expected 1"
[ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [[ "$err" == *display* ]] ||
    e2e_fail "no display: stderr was '$err'"

e2e_init "$1" "$2"
e2e_start_app "seed 0x25e5c131"

size=$(e2e_client_size)
[ "$size" = "800 450" ] || e2e_fail "client area is $size, expected 800 450"

# The fitted world leaves 30 pixels free above and below it and about 10 at
# each side; the clear colour (0.6, 0.6, 1.0) shows there.
for p in "2 2" "797 447" "400 10" "400 440" "3 225" "796 225"; do
    e2e_wait_pixel $p 153 153 255
done
# Inside the world the picture is something else than the clear colour.
e2e_capture >/dev/null
got=$(e2e_pixel 400 225)
e2e_match "$got" 153 153 255 && e2e_fail "the world does not show at the centre ($got)"

e2e_close_window
e2e_wait_exit 0
e2e_pass
