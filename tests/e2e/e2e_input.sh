#!/bin/bash
# Input, HUD, help and console of the real window under Xvfb, driven by
# xdotool and checked against the window's pixels: the HUD box and its text
# row, the help overlay after ?, the console after F2 with a typed command
# and its reply, a drag that moves the world, a fixed reset by o, and wheel
# zoom about the cursor.
source "$2/tests/e2e/lib.sh"
e2e_init "$1" "$2"

BG="153 153 255"      # the clear colour around the world
BOX="117 117 148"     # the grey text box (102, 102, 102, 178) over the clear colour
PX="$(e2e_tmp)/px.py"
cat >"$PX" <<'PY'
# Region queries on a binary PPM: px.py FILE CMD ARGS
import hashlib, sys
def load(path):
    data = open(path, 'rb').read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos+1].isspace(): pos += 1
        start = pos
        while not data[pos:pos+1].isspace(): pos += 1
        fields.append(data[start:pos])
    return int(fields[1]), int(fields[2]), data[pos+1:]
w, h, px = load(sys.argv[1])
cmd, a = sys.argv[2], [int(v) for v in sys.argv[3:]]
def at(x, y):
    o = (y * w + x) * 3
    return px[o], px[o+1], px[o+2]
def near(p, q, tol=1):
    return all(abs(p[i] - q[i]) <= tol for i in range(3))
BG = (153, 153, 255)
if cmd == 'hash':      # x0 y0 x1 y1 (exclusive): digest of the region
    x0, y0, x1, y1 = a
    print(hashlib.md5(b''.join(px[(y*w+x0)*3:(y*w+x1)*3] for y in range(y0, y1))).hexdigest())
elif cmd == 'white':   # x0 y0 x1 y1: pixels of glyph ink (opaque white)
    x0, y0, x1, y1 = a
    print(sum(1 for y in range(y0, y1) for x in range(x0, x1) if min(at(x, y)) >= 254))
elif cmd == 'notbg':   # x0 y0 x1 y1: pixels that are not the clear colour
    x0, y0, x1, y1 = a
    print(sum(1 for y in range(y0, y1) for x in range(x0, x1) if not near(at(x, y), BG)))
elif cmd == 'edges':   # x y: world edges along row y and column x (first and last non-clear pixel)
    x, y = a
    row = [i for i in range(w) if not near(at(i, y), BG)]
    col = [j for j in range(h) if not near(at(x, j), BG)]
    print(row[0] if row else -1, row[-1] if row else -1, col[0] if col else -1, col[-1] if col else -1)
elif cmd == 'boxend':  # y: the last x of the run of non-clear pixels that starts at x 4
    x = 4
    while x < w and not near(at(x, a[0]), BG): x += 1
    print(x - 1)
PY
px() { python3 "$PX" "$(e2e_capture)" "$@"; }
shot() { python3 "$PX" "$1" "${@:2}"; }

# wait_still [SECONDS]: captures until two shots a moment apart are
# identical, so the camera's glide or a run has ended.
wait_still() {
    local deadline=$((SECONDS + ${1:-$E2E_TIMEOUT})) a b
    a=$(px hash 0 0 800 450)
    while :; do
        sleep 0.3
        b=$(px hash 0 0 800 450)
        [ "$a" = "$b" ] && return 0
        [ $SECONDS -ge $deadline ] && e2e_fail "the picture did not come to rest"
        a=$b
    done
}
# wait_box_end ROW X: waits until the row's box ends at x X.
wait_box_end() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) got
    until got=$(box_end "$1") && [ "$got" -eq "$2" ]; do
        [ $SECONDS -ge $deadline ] && e2e_fail "the box of row $1 ends at x $got, expected $2"
        sleep 0.1
    done
}
# row_y R: a y inside text row R's box (rows are 17 pixels apart, baseline 17 R + 5).
row_y() { echo $((17 * $1 - 2)); }
# expect_box ROW / expect_no_box ROW: the text box does or does not show at
# the left edge of the row (x 4 lies left of the world in every view here).
expect_box() { e2e_expect_pixel 4 "$(row_y "$1")" $BOX; e2e_expect_pixel 3 "$(row_y "$1")" $BG; }
expect_no_box() { e2e_expect_pixel 4 "$(row_y "$1")" $BG; }
# box_end ROW: the last x of the row's box, over the clear colour.
box_end() { px boxend "$(row_y "$1")"; }

e2e_start_app "seed 1234"
wait_still

# --- the HUD line: a grey box in row 1 with white glyphs, over the clear colour
expect_box 1
e2e_expect_pixel 4 7 $BOX
e2e_expect_pixel 4 23 $BOX
e2e_expect_pixel 4 6 $BG
e2e_expect_pixel 4 24 $BG
ink=$(px white 5 7 400 24)
[ "$ink" -gt 100 ] || e2e_fail "the HUD line shows no text ($ink ink pixels)"
# "x0.0(1)#1 時刻:000000 [?]:help": 26 half-width and 2 full-width glyphs,
# 240 pixels, so the box ends at x = 4 + 240 + 1.
end=$(box_end 1)
[ "$end" -eq 245 ] || e2e_fail "the HUD box ends at x $end, expected 245"
expect_no_box 2

# --- a left drag moves the world with the cursor: 300 pixels to the right
before=$(e2e_capture "$(e2e_tmp)/before.ppm")
read -r l0 r0 t0 b0 <<<"$(shot "$before" edges 400 225)"
e2e_log "world edges before the drag: $l0 $r0 $t0 $b0"
[ "$l0" -ge 5 ] && [ "$l0" -le 15 ] || e2e_fail "the fitted world starts at x $l0"
e2e_drag 200 225 500 225 15
wait_still
after=$(e2e_capture "$(e2e_tmp)/after.ppm")
read -r l1 r1 t1 b1 <<<"$(shot "$after" edges 400 225)"
e2e_log "world edges after the drag: $l1 $r1 $t1 $b1"
[ $((l1 - l0)) -ge 299 ] && [ $((l1 - l0)) -le 301 ] || e2e_fail "the drag moved the world by $((l1 - l0)), expected 300"
[ "$t1" -eq "$t0" ] && [ "$b1" -eq "$b0" ] || e2e_fail "the drag moved the world vertically ($t0..$b0 -> $t1..$b1)"
# The same texels now show 300 pixels further right.
same=0
for p in "100 100" "150 200" "200 300" "250 400" "300 60"; do
    set -- $p
    [ "$(e2e_pixel "$1" "$2" "$before")" = "$(e2e_pixel $(($1 + 300)) "$2" "$after")" ] && same=$((same + 1))
done
[ "$same" -ge 4 ] || e2e_fail "only $same of 5 texels moved with the drag"

# --- help overlay after ?: rows 3 to 15 and 17 to 19 under the info line
for r in 3 10 15 17 19; do expect_no_box "$r"; done
e2e_key question
e2e_wait_pixel 4 "$(row_y 3)" $BOX
for r in 3 4 9 15 17 18 19; do
    expect_box "$r"
    ink=$(px white 5 $((17 * r - 10)) 300 $((17 * r + 7)))
    [ "$ink" -gt 30 ] || e2e_fail "help row $r shows no text ($ink ink pixels)"
done
for r in 2 16 20; do expect_no_box "$r"; done
# The help key dismissed the hint: "x0.0(1)#1 時刻:000000" is 168 pixels.
end=$(box_end 1)
[ "$end" -eq 173 ] || e2e_fail "the HUD box ends at x $end after ?, expected 173"
e2e_key question
e2e_wait_pixel 4 "$(row_y 3)" $BG
expect_no_box 19

# --- the console after F2: a typed command, its reply above the input row
e2e_key F2
e2e_wait_pixel 4 "$(row_y 2)" $BOX
e2e_type "cls"
e2e_key Return
# With no output lines the input row is row 2, right under the info line.
e2e_wait_pixel 4 "$(row_y 3)" $BG
expect_box 2
e2e_type "echo hello"
# The input row shows the prompt and the text: "> echo hello" is 12 glyphs,
# 96 pixels, so its box ends at x 101.
wait_box_end 2 101
e2e_key Return
e2e_wait_pixel 4 "$(row_y 3)" $BOX
# The reply "hello" (40 pixels) in row 2, the empty prompt "> " in row 3.
end=$(box_end 2)
[ "$end" -eq 45 ] || e2e_fail "the reply box ends at x $end, expected 45"
ink=$(px white 5 24 45 41)
[ "$ink" -gt 20 ] || e2e_fail "the reply shows no text"
expect_no_box 4
# The caret: a bright bar at x 19..21 right after "> ".
c=$(e2e_pixel 20 "$(row_y 3)")
set -- $c
[ "$1" -ge 225 ] || e2e_fail "no caret after the prompt ($c)"
# Keys typed in the console are not view keys: the help stayed hidden.
e2e_type "?"
wait_box_end 3 29
expect_no_box 5
e2e_key BackSpace
e2e_key F2
e2e_wait_pixel 4 "$(row_y 2)" $BG

# --- o rebuilds the fixed world: p runs to step 3000, and the picture there
# is the same after every o and differs from the first world's.
e2e_key $(printf 'k %.0s' $(seq 30))   # allow up to 31 steps per frame
# run_to_3000: runs with p until the run ends; RUN_HASH is the world's picture.
run_to_3000() { e2e_key p; sleep 0.5; wait_still 120; RUN_HASH=$(px hash 0 30 800 450); }
run_to_3000; first=$RUN_HASH
e2e_key o
wait_still
start=$(px hash 0 30 800 450)
run_to_3000; fixed_a=$RUN_HASH
e2e_key o
wait_still
[ "$(px hash 0 30 800 450)" = "$start" ] || e2e_fail "o did not rebuild the same world"
run_to_3000; fixed_b=$RUN_HASH
[ "$fixed_a" = "$fixed_b" ] || e2e_fail "the fixed world differs at step 3000 after a second o"
[ "$fixed_a" != "$start" ] || e2e_fail "the world did not change while running"
[ "$fixed_a" != "$first" ] || e2e_fail "o gave the same world as seed 1234"

# --- wheel zoom about the cursor: three notches out at (450, 150); the world
# edges all move toward the cursor by the same factor.
read -r l0 r0 t0 b0 <<<"$(px edges 450 150)"
e2e_mouse_move 450 150
sleep 0.2
e2e_wheel down 3
wait_still
read -r l1 r1 t1 b1 <<<"$(px edges 450 150)"
e2e_log "edges before the wheel $l0 $r0 $t0 $b0, after $l1 $r1 $t1 $b1"
python3 - "$l0" "$r0" "$t0" "$b0" "$l1" "$r1" "$t1" "$b1" <<'PY' || e2e_fail "the wheel did not zoom about the cursor"
import sys
l0, r0, t0, b0, l1, r1, t1, b1 = map(float, sys.argv[1:])
mx, my = 450, 150
# Each visible edge gives the zoom factor as seen from the cursor.
f = [(mx - l1) / (mx - l0), (my - t1) / (my - t0), (b1 - my) / (b0 - my)]
if r0 < 799:
    f.append((r1 - mx) / (r0 - mx))
print("factors", f, file=sys.stderr)
ok = all(0.4 < v < 0.95 for v in f) and max(f) - min(f) < 0.03
sys.exit(0 if ok else 1)
PY

e2e_close_window
e2e_wait_exit 0
e2e_pass
