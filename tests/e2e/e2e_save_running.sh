#!/bin/bash
# A world save typed on the console of the real window does not hold the
# window: while a 512 x 512 world is written, the picture follows the camera
# held on a key, a command that would change the world is refused (the world
# saved after it is still the one loaded), and the file is the one the
# headless runner saves of that world. Closing the window during a save
# waits for the file, which is then whole.
source "$2/tests/e2e/lib.sh"
E2E_TIMEOUT=60
e2e_init "$1" "$2"

T=$(e2e_tmp)
console_line() { e2e_key F2; e2e_type "$1"; e2e_key Return; e2e_key F2; }

# differs A B: true when the world area (below the HUD's rows, left of any
# panel) of two captures differs.
differs() {
    python3 - "$1" "$2" <<'PY'
import sys
from ppm import load
w, h, a = load(sys.argv[1])
_, _, b = load(sys.argv[2])
rows = range(100, min(h, 400))
sys.exit(0 if any(a[y * w * 3 + 30:y * w * 3 + 3 * 500] != b[y * w * 3 + 30:y * w * 3 + 3 * 500] for y in rows) else 1)
PY
}

# The world and its file as the runner saves it, at once.
"$E2E_BUILD/morvane-sim" --seed 9 --width 512 --height 512 --steps 200 --save "$T/big.world" >/dev/null 2>"$T/sim.err" ||
    e2e_fail "the runner could not make the world: $(cat "$T/sim.err")"

e2e_start_app "world load $T/big.world"
sleep 1
# The window, its workers and the save's threads share one core, so that the
# save lasts long enough to be watched however fast the machine is.
taskset -a -pc 0 "$(e2e_app_pid)" >/dev/null || e2e_fail "taskset could not pin the window"
e2e_capture "$T/before.ppm" >/dev/null || e2e_fail "capture failed"

e2e_key F2
e2e_type "world save $T/out.world"
e2e_key Return
e2e_type "seed 5"
e2e_key Return
[ -e "$T/out.world" ] && e2e_fail "the save ended before the world-changing command: cannot tell it was refused"
e2e_key F2
e2e_key_down d
drew=0
while [ ! -e "$T/out.world" ]; do
    e2e_capture "$T/during.ppm" >/dev/null || continue
    # Only a capture taken before the file appeared shows the save running.
    [ -e "$T/out.world" ] && break
    if differs "$T/before.ppm" "$T/during.ppm"; then drew=1; break; fi
done
e2e_key_up d
[ $drew -eq 1 ] || e2e_fail "the picture did not follow the camera while the save ran"
e2e_wait_for "the saved file" test -e "$T/out.world"
cmp -s "$T/big.world" "$T/out.world" || e2e_fail "the window's save is not the runner's file of the same world"

# The refused seed changed nothing: a second save is the same file again.
console_line "world save $T/after.world"
e2e_wait_for "the second save" test -e "$T/after.world"
cmp -s "$T/big.world" "$T/after.world" || e2e_fail "the world changed during the save (the seed was not refused)"

# Closing the window while a save runs: the program ends once the file is
# complete.
console_line "world save $T/closing.world"
e2e_close_window
e2e_wait_exit 0
cmp -s "$T/big.world" "$T/closing.world" || e2e_fail "the save that the close waited for is not whole"
e2e_pass
