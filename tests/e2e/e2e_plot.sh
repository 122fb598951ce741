#!/bin/bash
# The plot panel in the real window: g shows the Muller plot of the run's
# statistics at the bottom left; shown from the start, it follows the run as
# samples come in and ends as the raster of the same run made headless. The
# HUD line stays as it was, the axis is labelled, and g again hides the panel.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"

SEED=42
STEPS=3000
HELPER="$E2E_BUILD/helper_plot_raster"
[ -x "$HELPER" ] || e2e_fail "no $HELPER"

# matches: true when the last capture shows the panel of the run at STEPS.
matches() { "$HELPER" "$SEED" "$STEPS" "$E2E_SHOT" 2>"$(e2e_tmp)/helper.err" >/dev/null; }

e2e_start_app "seed $SEED; calc step 50 $STEPS"
read -r W H <<<"$(e2e_client_size)"
e2e_key g
deadline=$((SECONDS + E2E_TIMEOUT))
until e2e_capture >/dev/null && matches; do
    [ $SECONDS -ge $deadline ] && e2e_fail "the panel never showed the run's plot: $(cat "$(e2e_tmp)/helper.err")"
    sleep 0.2
done
cp "$E2E_SHOT" "$(e2e_tmp)/shown.ppm"
e2e_log "panel matches the headless plot of step $STEPS"

# The axis labels: white glyph pixels in the strip under the plot.
python3 - "$(e2e_tmp)/shown.ppm" "$H" <<'PY' || e2e_fail "no axis labels under the plot"
import sys
from ppm import load
w, h, px = load(sys.argv[1])
white = sum(1 for y in range(h - 20, h - 4) for x in range(4, 332)
            if px[(y * w + x) * 3] > 240 and px[(y * w + x) * 3 + 1] > 240 and px[(y * w + x) * 3 + 2] > 240)
sys.exit(0 if white > 40 else 1)
PY

# g again hides it; the HUD line at the top is the same with and without it.
e2e_key g
deadline=$((SECONDS + E2E_TIMEOUT))
while e2e_capture >/dev/null && matches; do
    [ $SECONDS -ge $deadline ] && e2e_fail "g did not hide the panel"
    sleep 0.2
done
python3 - "$(e2e_tmp)/shown.ppm" "$E2E_SHOT" <<'PY' || e2e_fail "the HUD line changed under the panel"
import sys
from ppm import load
wa, ha, a = load(sys.argv[1])
wb, hb, b = load(sys.argv[2])
rows = range(17, 35)
same = all(a[(y * wa + x) * 3:(y * wa + x) * 3 + 3] == b[(y * wb + x) * 3:(y * wb + x) * 3 + 3]
           for y in rows for x in range(0, 400))
sys.exit(0 if same else 1)
PY

e2e_close_window
e2e_wait_exit 0
e2e_pass
