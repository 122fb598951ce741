# End-to-end harness for the window program: a private Xvfb display, the
# program started in a scratch directory with a given config/init.txt,
# xdotool for keys and the mouse, and pixel reads of the window.
#
# Use from a test script run as `bash e2e_x.sh BUILD_DIR SOURCE_DIR`:
#   source "$2/tests/e2e/lib.sh"
#   e2e_init "$1" "$2"
#   e2e_start_app "seed 1234"          # the text of config/init.txt ("" for none)
#   e2e_key F2; e2e_type "version"; e2e_key Return
#   e2e_wait_pixel 5 5 153 153 255     # waits until the pixel matches
#   e2e_close_window; e2e_wait_exit 0
#   e2e_pass
# Everything started here is stopped when the script exits.

set -u

E2E_BUILD=""
E2E_SOURCE=""
E2E_TMP=""
E2E_XVFB_PID=""
E2E_APP_PID=""
E2E_WID=""
E2E_SHOT=""
E2E_TIMEOUT=${E2E_TIMEOUT:-30}   # seconds any wait may take
E2E_TOL=${E2E_TOL:-1}            # per-channel tolerance of pixel checks
E2E_LIB_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export PYTHONPATH="$E2E_LIB_DIR${PYTHONPATH:+:$PYTHONPATH}"

e2e_log() { echo "e2e: $*" >&2; }
e2e_fail() { echo "FAIL: $*" >&2; exit 1; }
e2e_pass() { echo "PASS: $(basename "$0")"; exit 0; }

e2e_cleanup() {
    if [ -n "$E2E_APP_PID" ] && kill -0 "$E2E_APP_PID" 2>/dev/null; then
        kill "$E2E_APP_PID" 2>/dev/null
        sleep 0.2
        kill -9 "$E2E_APP_PID" 2>/dev/null
    fi
    if [ -n "$E2E_XVFB_PID" ] && kill -0 "$E2E_XVFB_PID" 2>/dev/null; then
        kill "$E2E_XVFB_PID" 2>/dev/null
        wait "$E2E_XVFB_PID" 2>/dev/null
    fi
    [ -n "$E2E_TMP" ] && [ -d "$E2E_TMP" ] && rm -rf "$E2E_TMP"
    return 0
}

# e2e_init BUILD_DIR SOURCE_DIR: checks the tools, starts Xvfb on a free
# display (1280 x 800 x 24, no window manager) and exports DISPLAY.
e2e_init() {
    E2E_BUILD=$(cd "$1" && pwd)
    E2E_SOURCE=$(cd "$2" && pwd)
    trap e2e_cleanup EXIT
    trap 'exit 130' INT TERM
    for t in Xvfb xdotool import xwininfo xdpyinfo python3; do
        command -v "$t" >/dev/null || e2e_fail "missing tool $t (run tools/install-deps.sh test)"
    done
    [ -x "$E2E_BUILD/morvane" ] || e2e_fail "no $E2E_BUILD/morvane"
    E2E_TMP=$(mktemp -d /tmp/morvane-e2e.XXXXXX)
    E2E_SHOT="$E2E_TMP/shot.ppm"
    # Xvfb picks a free display number itself and writes it to the pipe.
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$E2E_TMP/display" \
        >"$E2E_TMP/xvfb.log" 2>&1 &
    E2E_XVFB_PID=$!
    local i=0
    while [ ! -s "$E2E_TMP/display" ]; do
        kill -0 "$E2E_XVFB_PID" 2>/dev/null || e2e_fail "Xvfb did not start: $(cat "$E2E_TMP/xvfb.log")"
        i=$((i + 1)); [ $i -gt $((E2E_TIMEOUT * 10)) ] && e2e_fail "Xvfb gave no display"
        sleep 0.1
    done
    export DISPLAY=":$(head -n1 "$E2E_TMP/display" | tr -d ' \n')"
    e2e_wait_for "display $DISPLAY" xdpyinfo
    e2e_log "Xvfb on $DISPLAY"
}

# e2e_wait_for WHAT CMD...: runs CMD until it succeeds or the timeout passes.
e2e_wait_for() {
    local what=$1; shift
    local deadline=$((SECONDS + E2E_TIMEOUT))
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -ge $deadline ] && e2e_fail "timed out waiting for $what"
        sleep 0.1
    done
}

# e2e_start_app INIT_TEXT: starts build/morvane in a scratch working
# directory whose config/init.txt holds INIT_TEXT (no file when empty),
# waits for its window and gives it the keyboard focus.
e2e_start_app() {
    local init=${1-}
    mkdir -p "$E2E_TMP/run/config"
    [ -n "$init" ] && printf '%s\n' "$init" >"$E2E_TMP/run/config/init.txt"
    (cd "$E2E_TMP/run" && exec "$E2E_BUILD/morvane" >"$E2E_TMP/app.out" 2>"$E2E_TMP/app.err") &
    E2E_APP_PID=$!
    local deadline=$((SECONDS + E2E_TIMEOUT))
    E2E_WID=""
    while [ -z "$E2E_WID" ]; do
        kill -0 "$E2E_APP_PID" 2>/dev/null || e2e_fail "morvane exited early: $(cat "$E2E_TMP/app.err")"
        [ $SECONDS -ge $deadline ] && e2e_fail "no Morvane window"
        E2E_WID=$(xdotool search --onlyvisible --name '^Morvane$' 2>/dev/null | head -n1)
        [ -z "$E2E_WID" ] && sleep 0.1
    done
    e2e_log "window $E2E_WID"
    # No window manager: the pointer goes over the window and the focus is set
    # explicitly, so keys reach it.
    e2e_mouse_move 400 225
    xdotool windowfocus --sync "$E2E_WID" 2>/dev/null || xdotool windowfocus "$E2E_WID"
    # The first frame: wait until the window shows something other than black.
    e2e_wait_picture
}

# e2e_app_pid, e2e_window_id: what was started.
e2e_app_pid() { echo "$E2E_APP_PID"; }
e2e_window_id() { echo "$E2E_WID"; }
e2e_tmp() { echo "$E2E_TMP"; }

# e2e_client_size: prints "W H" of the window's client area.
e2e_client_size() {
    xwininfo -id "$E2E_WID" | awk '/^  Width:/ {w=$2} /^  Height:/ {h=$2} END {print w, h}'
}

# e2e_window_pos: prints "X Y", the client area's top left on the screen.
e2e_window_pos() {
    xwininfo -id "$E2E_WID" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}'
}

# Keys: e2e_key NAME... (xdotool key names: F2, Return, ctrl+l, question,
# period, space); e2e_type TEXT types text; e2e_key_down/up NAME hold keys.
e2e_key() { xdotool key --delay 30 "$@"; }
e2e_type() { xdotool type --delay 30 -- "$1"; }
e2e_key_down() { xdotool keydown "$1"; }
# e2e_bind_keysym NAME: binds a free keycode to a keysym (e.g. U3042 for
# "あ") for good, so `e2e_key NAME` types it reliably: xdotool's own
# on-the-fly remapping for characters outside the keymap races with the
# program reading the key and sometimes loses the character.
e2e_bind_keysym() {
    python3 - "$1" <<'PY' || e2e_fail "cannot bind keysym $1"
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XGetKeyboardMapping.restype = ctypes.POINTER(ctypes.c_ulong)
x.XGetKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
x.XChangeKeyboardMapping.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
d = x.XOpenDisplay(None)
sym = x.XStringToKeysym(sys.argv[1].encode())
if not d or not sym: sys.exit(1)
per = ctypes.c_int()
first, count = 8, 248
table = x.XGetKeyboardMapping(d, first, count, ctypes.byref(per))
codes = [first + i for i in range(count)
         if all(table[i * per.value + j] == 0 for j in range(per.value))]
if any(table[i] == sym for i in range(count * per.value)): sys.exit(0)
if not codes: sys.exit(1)
syms = (ctypes.c_ulong * 1)(sym)
x.XChangeKeyboardMapping(d, codes[-1], 1, syms, 1)
x.XSync(d, 0)
PY
}
e2e_key_up() { xdotool keyup "$1"; }

# Mouse, in client coordinates: move, click BUTTON (1 left, 3 right),
# e2e_wheel up|down [N], e2e_drag X0 Y0 X1 Y1 [STEPS] with the left button.
e2e_mouse_move() { xdotool mousemove --window "$E2E_WID" "$1" "$2"; }
e2e_click() { e2e_mouse_move "$1" "$2"; xdotool click "${3:-1}"; }
e2e_wheel() {
    local b=4; [ "$1" = down ] && b=5
    xdotool click --repeat "${2:-1}" --delay 30 "$b"
}
e2e_drag() {
    local x0=$1 y0=$2 x1=$3 y1=$4 n=${5:-10} i
    e2e_mouse_move "$x0" "$y0"
    xdotool mousedown 1
    for i in $(seq 1 "$n"); do
        e2e_mouse_move $((x0 + (x1 - x0) * i / n)) $((y0 + (y1 - y0) * i / n))
        sleep 0.02
    done
    sleep 0.1   # hold still so the release adds no fling
    xdotool mouseup 1
}

# e2e_capture [FILE]: saves the window's pixels as a binary PPM (default the
# harness's shot file) and prints the file name.
e2e_capture() {
    local out=${1:-$E2E_SHOT}
    import -silent -window "$E2E_WID" -depth 8 "ppm:$out.part" 2>/dev/null || return 1
    mv "$out.part" "$out"
    echo "$out"
}

# e2e_pixel X Y [FILE]: prints "R G B" of a client pixel of the last capture
# (or of FILE).
e2e_pixel() {
    local f=${3:-$E2E_SHOT}
    python3 - "$f" "$1" "$2" <<'PY'
import sys
from ppm import load
w, h, px = load(sys.argv[1])
x, y = int(sys.argv[2]), int(sys.argv[3])
if not (0 <= x < w and 0 <= y < h):
    print("out of range"); sys.exit(1)
o = (y * w + x) * 3
print(px[o], px[o+1], px[o+2])
PY
}

# e2e_match "R G B" R G B [TOL]: true when each channel is within TOL.
e2e_match() {
    local got=($1) tol=${5:-$E2E_TOL}
    [ ${#got[@]} -eq 3 ] || return 1
    local d
    for d in $((got[0] - $2)) $((got[1] - $3)) $((got[2] - $4)); do
        [ ${d#-} -le "$tol" ] || return 1
    done
}

# e2e_expect_pixel X Y R G B [TOL]: checks a pixel of a fresh capture.
e2e_expect_pixel() {
    e2e_capture >/dev/null || e2e_fail "capture failed"
    local got; got=$(e2e_pixel "$1" "$2")
    e2e_match "$got" "$3" "$4" "$5" "${6:-$E2E_TOL}" ||
        e2e_fail "pixel ($1,$2) is ($got), expected ($3 $4 $5)"
}

# e2e_wait_pixel X Y R G B [TOL]: captures until the pixel matches.
e2e_wait_pixel() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) got=""
    while :; do
        if e2e_capture >/dev/null; then
            got=$(e2e_pixel "$1" "$2")
            e2e_match "$got" "$3" "$4" "$5" "${6:-$E2E_TOL}" && return 0
        fi
        [ $SECONDS -ge $deadline ] && e2e_fail "pixel ($1,$2) stayed ($got), expected ($3 $4 $5)"
        sleep 0.1
    done
}

# e2e_wait_change X Y [BEFORE]: captures until the pixel differs from BEFORE
# ("R G B", taken before the action that should change it), or from its
# value now when BEFORE is not given.
e2e_wait_change() {
    local before=${3-}
    if [ -z "$before" ]; then
        e2e_capture >/dev/null || e2e_fail "capture failed"
        before=$(e2e_pixel "$1" "$2")
    fi
    local deadline=$((SECONDS + E2E_TIMEOUT)) got
    while :; do
        e2e_capture >/dev/null && got=$(e2e_pixel "$1" "$2") && [ "$got" != "$before" ] && return 0
        [ $SECONDS -ge $deadline ] && e2e_fail "pixel ($1,$2) stayed ($before)"
        sleep 0.1
    done
}

# e2e_wait_picture: waits until the window shows a drawn frame (its top-left
# pixel is no longer black).
e2e_wait_picture() {
    local deadline=$((SECONDS + E2E_TIMEOUT)) got=""
    while :; do
        if e2e_capture >/dev/null; then
            got=$(e2e_pixel 2 2)
            [ -n "$got" ] && [ "$got" != "0 0 0" ] && return 0
        fi
        [ $SECONDS -ge $deadline ] && e2e_fail "the window stayed black"
        sleep 0.1
    done
}

# e2e_close_window: asks the window to close as its close button would
# (WM_DELETE_WINDOW), falling back to destroying it.
e2e_close_window() {
    python3 - "$E2E_WID" <<'PY' 2>/dev/null || xdotool windowclose "$E2E_WID"
import ctypes, ctypes.util, sys
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
d = x.XOpenDisplay(None)
if not d: sys.exit(1)
class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]
ev = XEvent()
ev.xclient.type = 33  # ClientMessage
ev.xclient.window = int(sys.argv[1])
ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
ev.xclient.format = 32
ev.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
ev.xclient.l[1] = 0  # CurrentTime
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSendEvent(d, int(sys.argv[1]), 0, 0, ctypes.byref(ev))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}

# e2e_wait_exit CODE: waits for the program to end and checks its exit code.
e2e_wait_exit() {
    local deadline=$((SECONDS + E2E_TIMEOUT))
    while kill -0 "$E2E_APP_PID" 2>/dev/null; do
        [ $SECONDS -ge $deadline ] && e2e_fail "morvane did not exit"
        sleep 0.1
    done
    local rc=0
    wait "$E2E_APP_PID" || rc=$?
    E2E_APP_PID=""
    [ "$rc" -eq "$1" ] || e2e_fail "exit code $rc, expected $1 ($(cat "$E2E_TMP/app.err"))"
}

# e2e_physical_key down|up|press KEYCODE...: presses X keycodes (the keys'
# places, whatever the layout says they type), as a keyboard would.
e2e_physical_key() {
    python3 - "$@" <<'PY' || e2e_fail "cannot press keycodes $*"
import ctypes, ctypes.util, sys, time
x = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
t = ctypes.cdll.LoadLibrary(ctypes.util.find_library("Xtst"))
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
t.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
d = x.XOpenDisplay(None)
if not d: sys.exit(1)
how, codes = sys.argv[1], [int(c) for c in sys.argv[2:]]
for c in codes:
    if how in ("down", "press"):
        t.XTestFakeKeyEvent(d, c, 1, 0)
    if how in ("up", "press"):
        t.XTestFakeKeyEvent(d, c, 0, 0)
    x.XFlush(d)
    time.sleep(0.03)
x.XCloseDisplay(d)
PY
}
