#!/usr/bin/env bash
# Agents up close, end to end: a fixed seed run to step 300 and viewed at
# detail level 3; a right click on an agent shows the info window (its
# background, minimaps with the view outline, and bars that match the
# agent's saved record); b opens the agent panel whose gene map matches the
# genome the tag save file holds; tag set puts a pin on the agent (once a
# step has passed it); Ctrl+Z
# walks the archive and the panel follows the selected entry; x alone shows
# the narrow info window; a taller window keeps the panel on the bottom edge.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"

CAM_X=-200 CAM_Y=150 ZOOM=0.35
RUN=$(e2e_tmp)/run
CHECK=$(e2e_tmp)/check.py
cat >"$CHECK" <<'PY'
import math, struct, sys

from ppm import load

class Shot:
    def __init__(self, path): self.w, self.h, self.px = load(path)
    def at(self, x, y):
        o = (y * self.w + x) * 3
        return tuple(self.px[o:o+3])

def near(a, b, tol): return all(abs(int(p) - int(q)) <= tol for p, q in zip(a, b))

def block(path, n):
    """The fields of agent block n of a tag save file."""
    rec, inside, genes = {}, False, []
    for line in open(path):
        w = line.split()
        if w[:1] == ['agent'] and w[1] == str(n): inside = True; continue
        if not inside: continue
        if w[:1] == ['>>>']: break
        if w[0] in ('msp', 'life', 'sp', 'col', 'poit'):
            rec[w[0]] = struct.unpack('<d', struct.pack('<II', int(w[1], 16), int(w[2], 16)))[0]
        elif w[0] == 'level': rec['level'], rec['mlife'] = int(w[1]), int(w[5])
        elif w[0] in ('nst', 'bst'): rec[w[0]] = [int(v) for v in w[1:5]]
        elif w[0] == 'gene': genes += [int(v, 16) for v in w[2:18]]
    if len(genes) != 256: sys.exit('block %d of %s has %d gene bytes' % (n, path, len(genes)))
    rec['gene'] = genes
    return rec

BAR = [(255, 255, 100), (0, 200, 0), (255, 0, 0), (100, 100, 255), (160, 160, 160)]
GENE = [(80, 80, 80), (80, 80, 80), (160, 130, 60), (160, 130, 60), (160, 130, 60), (200, 80, 200),
        (200, 80, 200), (200, 220, 20), (255, 191, 80), (0, 0, 160), (255, 0, 0), (0, 0, 255),
        (150, 220, 220), (240, 170, 240), (0, 200, 0), (80, 80, 80)]
fails = []

def length(v, m):
    p = int(v * 100 / m) if m else 0
    return max(0, min(100, p))

def check_bars(shot, rec, x0, top):
    YEL, GRN, RED, BLU, GRY = range(5)
    tr = lambda d: int(d)
    bars = {0: (rec['level'], None, 100, BLU, None),
            2: (tr(rec['life']), rec['mlife'], 1000, GRN, GRY),
            3: (tr(rec['sp']), tr(rec['msp']), 200, GRN, GRY),
            4: (rec['bst'][0], rec['nst'][0], 600, GRN, RED),
            5: (rec['nst'][1], None, 300, GRN, None),
            6: (rec['nst'][2], None, 100, GRN, None),
            7: (rec['nst'][3], None, 40, GRN, None)}
    drawn = 0
    for i, (a, b, m, ia, ib) in bars.items():
        y = top + 133 + 28 * i + 4
        pa = length(a, m)
        pb = length(b, m) if b is not None else 0
        if pa >= 3:
            k = pa - 2
            u = (k + 0.5) / pa
            want = tuple(int(c * 0.9) + (c - int(c * 0.9)) * u for c in BAR[ia])
            got = shot.at(x0 + 4 + k, y)
            if not near(got, want, 6): fails.append('bar %d end at %d: %s, want %s' % (i, k, got, want))
            drawn += 1
        if pb > pa + 2:
            got = shot.at(x0 + 4 + (pa + pb) // 2, y)
            if not near(got, BAR[ib], 2): fails.append('bar %d stretch: %s, want %s' % (i, got, BAR[ib]))
            drawn += 1
        end = max(pa, pb)
        if end < 99:
            got = shot.at(x0 + 4 + end + 1, y)
            last = BAR[ib] if pb > pa else BAR[ia]
            if near(got, last, 12): fails.append('bar %d runs past %d' % (i, end))
    if drawn < 3: fails.append('only %d bars to check' % drawn)

def check_genes(shot, rec, x0, first):
    bad = 0
    for i, g in enumerate(rec['gene']):
        x, y = x0 + 16 + 20 * (i % 16), first + 20 * (i // 16)
        got = shot.at(x, y + 2)
        if not near(got, GENE[g & 15], 2):
            bad += 1
            if bad <= 5: fails.append('gene %d (%02x) box %s, want %s' % (i, g, got, GENE[g & 15]))
        if (g & 15) in (5, 6):
            n = g >> 4
            if not near(shot.at(x + 1, y - 7), (255, 255, 255), 2): fails.append('gene %d: no white bar' % i)
            if n >= 1 and not near(shot.at(x + 17 - n, y - 7), (0, 0, 0), 2):
                fails.append('gene %d: threshold %d shows no black part' % (i, n))
            if n == 0 and not near(shot.at(x + 16, y - 7), (255, 255, 255), 2):
                fails.append('gene %d: threshold 0 is not white to the end' % i)
    if bad: fails.append('%d of 256 gene boxes differ' % bad)

def check_info(shot, before, cw, ch, ww, wh, cam_x, cam_y, zoom):
    top = ch - 450
    x0 = cw - 276
    # Background: (102, 102, 102) at alpha 178 over what was there before.
    for (x, y) in ((x0 + 91, top + 150), (x0 + 91, top + 400)):
        under = before.at(x, y)
        want = tuple((102 * 178 + c * 77) / 255 for c in under)
        if not near(shot.at(x, y), want, 3): fails.append('background at %d,%d: %s, want %s' % (x, y, shot.at(x, y), want))
    # Minimaps: some texture in each, and the red outline of the view.
    mx = cw - ww - 6
    right = min(x0 / zoom + cam_x, 80 * ww)
    for k in range(4):
        my = top + 31 + k * (wh + 22)
        # The layer covers the panel's grey: every layer is opaque.
        panel = tuple((102 * 178 + c * 77) / 255 for c in before.at(mx + ww // 2, my + wh // 2))
        if near(shot.at(mx + ww // 2, my + wh // 2), panel, 30): fails.append('minimap %d not drawn' % k)
        ex = int(mx + (max(cam_x, 0) + right) / 2 / 80)
        ey = my + max(cam_y, 0) / 80
        if not any(near(shot.at(ex, int(ey) + d), (255, 0, 0), 10) for d in (-1, 0, 1)):
            fails.append('minimap %d: no red outline at %d,%.1f' % (k, ex, ey))
    # The founders of cells (2, 5) and (2, 15) on the identity minimap: one
    # texel each, in their line's colour rather than the white of empty land.
    my = top + 31
    if all(near(shot.at(mx + 2, my + r), (255, 255, 255), 8) for r in (5, 15)):
        fails.append('identity minimap shows no founder')

cmd = sys.argv[1]
if cmd == 'info':
    shot, before = Shot(sys.argv[2]), Shot(sys.argv[3])
    dump, n = sys.argv[4], int(sys.argv[5])
    cw, ch, ww, wh = (int(v) for v in sys.argv[6:10])
    cam_x, cam_y, zoom = (float(v) for v in sys.argv[10:13])
    check_info(shot, before, cw, ch, ww, wh, cam_x, cam_y, zoom)
    check_bars(shot, block(dump, n), cw - 276, ch - 450)
elif cmd == 'narrow':
    shot, before = Shot(sys.argv[2]), Shot(sys.argv[3])
    cw, ch = int(sys.argv[4]), int(sys.argv[5])
    y = ch - 450 + 150
    inside, outside = (cw - 172 + 2, y), (cw - 276 + 20, y)  # left of the minimaps; where the wide one starts
    want = tuple((102 * 178 + c * 77) / 255 for c in before.at(*inside))
    if not near(shot.at(*inside), want, 3): fails.append('narrow window: no background at %s' % (inside,))
    if shot.at(*outside) != before.at(*outside): fails.append('narrow window reaches %s' % (outside,))
elif cmd == 'genes':
    shot = Shot(sys.argv[2])
    check_genes(shot, block(sys.argv[3], int(sys.argv[4])), int(sys.argv[5]), int(sys.argv[6]))
elif cmd == 'pixel':
    shot = Shot(sys.argv[2])
    x, y, r, g, b, tol = (int(v) for v in sys.argv[3:9])
    if not near(shot.at(x, y), (r, g, b), tol): fails.append('pixel %d,%d: %s, want %s' % (x, y, shot.at(x, y), (r, g, b)))
elif cmd == 'screen':
    # The pixel of a world point: screen = (world - camera) x zoom.
    wx, wy, cx, cy, z = (float(v) for v in sys.argv[2:7])
    print(int(math.floor((wx - cx) * z)), int(math.floor((wy - cy) * z)))
    sys.exit(0)
if fails:
    print('\n'.join(fails))
    sys.exit(1)
PY
# MORVANE_E2E_KEEP=DIR keeps the captures for a look after a failure.
check() {
    if ! python3 "$CHECK" "$@"; then
        [ -n "${MORVANE_E2E_KEEP:-}" ] && mkdir -p "$MORVANE_E2E_KEEP" && cp "$(e2e_tmp)"/*.ppm "$RUN"/*.txt "$MORVANE_E2E_KEEP"/ 2>/dev/null
        e2e_fail "check $1 failed"
    fi
}
screen() { python3 "$CHECK" screen "$1" "$2" $CAM_X $CAM_Y $ZOOM; }
tag_line() { e2e_key F2; e2e_type "$1"; e2e_key Return; e2e_key F2; }

# Two founders of this seed's world: cell (2, 5) and cell (2, 15), each at the
# centre of sub-position 0. A selected pin's head has radius 1.6 c world units
# (c = sqrt(zoom) x 10 / zoom) around 1.8 of that above the centre; its
# coloured ring lies 0.7 of the radius out from the head's centre.
C=$(python3 -c "import math; print(math.sqrt($ZOOM) * 10 / $ZOOM)")
read -r P1X P1Y <<<"$(screen 181 421)"
read -r P2X P2Y <<<"$(screen 181 1221)"
read -r R1X R1Y <<<"$(screen "$(python3 -c "print(181 + 0.7 * 1.6 * $C)")" "$(python3 -c "print(421 - 1.8 * 1.6 * $C)")")"
read -r R2X R2Y <<<"$(screen "$(python3 -c "print(181 + 0.7 * 1.6 * $C)")" "$(python3 -c "print(1221 - 1.8 * 1.6 * $C)")")"

# "tag show new" draws the pins without the aim, so selecting an entry leaves
# the camera where it is.
e2e_start_app "seed 4660
camera $CAM_X $CAM_Y $ZOOM
tag show new
calc to 300"
read -r CW CH <<<"$(e2e_client_size)"
[ "$CW $CH" = "800 450" ] || e2e_fail "client area $CW x $CH"

# Wait until the run has stopped: the picture no longer changes.
prev=""
for _ in $(seq 100); do
    sleep 0.5
    e2e_capture "$(e2e_tmp)/settle.ppm" >/dev/null
    sum=$(md5sum <"$(e2e_tmp)/settle.ppm")
    [ "$sum" = "$prev" ] && break
    prev=$sum
done
e2e_capture "$(e2e_tmp)/before.ppm" >/dev/null

# x with nothing picked: the narrow info window, minimaps and labels only.
e2e_key x
sleep 0.5
e2e_capture "$(e2e_tmp)/narrow.ppm" >/dev/null
check narrow "$(e2e_tmp)/narrow.ppm" "$(e2e_tmp)/before.ppm" "$CW" "$CH"
e2e_key x
sleep 0.3

# Right button held over the first founder's place: the info window.
e2e_mouse_move "$P1X" "$P1Y"
xdotool mousedown 3
sleep 0.5
e2e_capture "$(e2e_tmp)/info.ppm" >/dev/null
e2e_key x          # pins the info window while the button is held
xdotool mouseup 3
sleep 0.3
# b: the agent panel for the agent under the cursor.
e2e_key b
sleep 0.5
e2e_capture "$(e2e_tmp)/panel.ppm" >/dev/null

# Tag it and save the archive: the file holds the record the panels showed.
# Pins stand for the entries the archive's cursor has passed, so one step (f)
# brings the new pin out.
tag_line "tag set"
tag_line "tag save tag1.txt"
e2e_key f
sleep 0.5
[ -s "$RUN/tag1.txt" ] || e2e_fail "no tag save file"
head -n1 "$RUN/tag1.txt" | grep -qx "loadtype tag" || e2e_fail "tag file header: $(head -n1 "$RUN/tag1.txt")"

check info "$(e2e_tmp)/info.ppm" "$(e2e_tmp)/before.ppm" "$RUN/tag1.txt" 0 "$CW" "$CH" 160 80 $CAM_X $CAM_Y $ZOOM
# The live agent panel: first gene row at baseline 104, panel edge 800 - 366.
check genes "$(e2e_tmp)/panel.ppm" "$RUN/tag1.txt" 0 $((CW - 366)) 104

# The tag panel of entry 0 (first gene row at baseline 84) and its pin: the
# red ring (tag colour 0, alpha 180) over the white outline of the selection.
e2e_capture "$(e2e_tmp)/tag1.ppm" >/dev/null
check genes "$(e2e_tmp)/tag1.ppm" "$RUN/tag1.txt" 0 $((CW - 366)) 84
check pixel "$(e2e_tmp)/tag1.ppm" "$R1X" "$R1Y" 255 75 75 4

# A second entry from the second founder.
e2e_mouse_move "$P2X" "$P2Y"
xdotool mousedown 3
sleep 0.3
xdotool mouseup 3
sleep 0.3
tag_line "tag set"
tag_line "tag save tag2.txt"
e2e_key f
sleep 0.5
grep -q '^agent 1 <<<' "$RUN/tag2.txt" || e2e_fail "second entry not saved"
e2e_capture "$(e2e_tmp)/tag2.ppm" >/dev/null
check genes "$(e2e_tmp)/tag2.ppm" "$RUN/tag2.txt" 1 $((CW - 366)) 84
check pixel "$(e2e_tmp)/tag2.ppm" "$R2X" "$R2Y" 255 75 75 4

# Ctrl+Z walks on to entry 0 (wrapping): its panel and the selection's
# outline come back to the first pin; the second pin shrinks to its plain size.
e2e_mouse_move 300 200
e2e_key ctrl+z
sleep 0.5
e2e_capture "$(e2e_tmp)/walk.ppm" >/dev/null
check genes "$(e2e_tmp)/walk.ppm" "$RUN/tag2.txt" 0 $((CW - 366)) 84
check pixel "$(e2e_tmp)/walk.ppm" "$R1X" "$R1Y" 255 75 75 4
if python3 "$CHECK" pixel "$(e2e_tmp)/walk.ppm" "$R2X" "$R2Y" 255 75 75 4 >/dev/null; then
    e2e_fail "the second pin still shows the selection"
fi
e2e_key ctrl+z
sleep 0.5
e2e_capture "$(e2e_tmp)/walk2.ppm" >/dev/null
check genes "$(e2e_tmp)/walk2.ppm" "$RUN/tag2.txt" 1 $((CW - 366)) 84

# A taller window: the panel keeps standing on the bottom edge, every piece
# at the same offset from its top edge (client height - 450).
tag_line "window 800 600"
sleep 1
read -r CW CH <<<"$(e2e_client_size)"
[ "$CW $CH" = "800 600" ] || e2e_fail "client area after resize $CW x $CH"
e2e_capture "$(e2e_tmp)/tall.ppm" >/dev/null
check genes "$(e2e_tmp)/tall.ppm" "$RUN/tag2.txt" 1 $((CW - 366)) $((CH - 450 + 84))

[ -n "${MORVANE_E2E_KEEP:-}" ] && mkdir -p "$MORVANE_E2E_KEEP" && cp "$(e2e_tmp)"/*.ppm "$RUN"/*.txt "$MORVANE_E2E_KEEP"/
e2e_close_window
e2e_wait_exit 0
e2e_pass
