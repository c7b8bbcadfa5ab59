#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# The program under a window manager (Openbox, with Debian's default
# configuration) on a private Xvfb display. With the frame and title bar the
# windows keep the definitions' outer sizes and are centred on the screen;
# the task name window opens above the main window, takes the focus and
# keeps both when the main window is clicked; the close boxes close the
# windows; the close box and Esc end the program with exit code 0 after
# storing the note still pending in the notes box. Usage: windowmanager.sh <program>
set -eu

program=$1
if ! command -v Xvfb >/dev/null 2>&1; then
    echo "SKIP: Xvfb is not installed"
    exit 77
fi
screen_w=1024
screen_h=768
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
for tool in openbox xdotool xprop xwininfo; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done

# Runs the command every 0.1 s until it succeeds; fails after $2 seconds.
wait_for() {
    what=$1
    limit=$2
    shift 2
    tries=0
    until "$@"; do
        tries=$((tries + 1))
        [ $tries -le $((limit * 10)) ] || fail "$what within $limit s"
        sleep 0.1
    done
}

# "x y width height" of a window with the frame the window manager gave it.
outer() {
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/^_NET_FRAME_EXTENTS(CARDINAL) = //p' | tr -d ' ')
    [ -n "$extents" ] || return 1
    IFS=, read -r left right top bottom <<EOF
$extents
EOF
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X/ { print "ax=" $NF } /Absolute upper-left Y/ { print "ay=" $NF }
                                   /Width:/ { print "cw=" $NF } /Height:/ { print "ch=" $NF }')"
    echo "$((ax - left)) $((ay - top)) $((cw + left + right)) $((ch + top + bottom))"
}

# Waits until the window $1, frame included, has the size $2 x $3 and is
# centred: the program fits its client area once the frame is known.
expect_centred() {
    expected="$(((screen_w - $2) / 2)) $(((screen_h - $3) / 2)) $2 $3"
    tries=0
    until [ "$(outer "$1" 2>/dev/null)" = "$expected" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "$4 is at x y width height $(outer "$1" || true), not $expected"
        sleep 0.1
    done
}

# The window's client area origin on the screen.
client_origin() {
    xwininfo -id "$1" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }'
}

# Clicks at the client area point x, y of a window.
click_in() {
    set -- "$1" "$2" "$3" $(client_origin "$1")
    xdotool mousemove --sync $(($4 + $2)) $(($5 + $3)) click 1
}

# Clicks the close box: in Openbox's default theme the rightmost button of
# the title bar, as high as the title bar and a little narrower.
click_close_box() {
    set -- $(outer "$1") $(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    xdotool mousemove --sync $(($1 + $3 - $7 / 2 - 3)) $(($2 + $7 / 2)) click 1
}

hex() {
    printf '0x%x' "$1"
}

active_window() {
    xprop -root _NET_ACTIVE_WINDOW | sed 's/.*# //'
}

is_active() {
    [ "$(active_window)" = "$(hex "$1")" ] && [ "$(xdotool getwindowfocus)" = "$1" ]
}

# The client windows from the bottom of the stack to the top.
stacking() {
    xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g'
}

above() {
    stacking | awk -v low="$(hex "$2")" -v high="$(hex "$1")" \
        '{ for (i = 1; i <= NF; ++i) { if ($i == low) l = i; if ($i == high) h = i } } END { exit !(l && h > l) }'
}

program_ended() {
    ! kill -0 "$app_pid" 2>/dev/null
}

start_program() {
    (cd "$work/elsewhere" && exec env QT_QPA_PLATFORM=xcb "$work/program/quillmere") >>"$work/app.log" 2>&1 &
    app_pid=$!
    wait_window "$caption" 30
    main=$found
    expect_centred "$main" "$main_width" "$main_height" "the main window"
    wait_for "the main window active" 10 is_active "$main"
    # The tasks file as the first start made it: no task is added here.
    [ -n "${tasks_size:-}" ] || tasks_size=$(wc -c <"$work/program/renwu.edb")
}

note_stored() {
    grep -q -- "$1" "$work/program/shiwu.edb" || fail "\"$1\" is not in shiwu.edb"
    [ "$(wc -c <"$work/program/renwu.edb")" -eq "$tasks_size" ] || fail "renwu.edb changed though no task was added"
}

start_xvfb "${screen_w}x${screen_h}"

# Debian's configuration, not one the user running the tests may have.
mkdir "$work/config"
XDG_CONFIG_HOME="$work/config" openbox >"$work/wm.log" 2>&1 &
side_pids=$!
wm_running() {
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'
}
wait_for "Openbox to manage the screen" 10 wm_running

mkdir "$work/program" "$work/elsewhere"
cp "$program" "$work/program/quillmere"

# --- first run: the task name window, then the close boxes ---------------------------
start_program
for size in 64 256; do
    xprop -len 1000000 -id "$main" _NET_WM_ICON | grep -q "Icon ($size x $size)" || fail "no ${size}x$size icon for the title bar and task bar"
done

click_in "$main" 102 349   # 添加
wait_window "新增任务" 10
task=$found
expect_centred "$task" 304 115 "the task name window"
xprop -id "$task" WM_TRANSIENT_FOR | grep -q "# $(hex "$main")\$" || fail "the task name window does not belong to the main window"
wait_for "the task name window to take the focus" 10 is_active "$task"
above "$task" "$main" || fail "the task name window is not above the main window: $(stacking)"

# A click on the main window (in the notes box, clear of the task name
# window) leaves both. Openbox has handled the click once it has handled
# the request that follows it.
click_in "$main" 150 80
xdotool set_num_desktops 3
desktops_set() {
    xprop -root _NET_NUMBER_OF_DESKTOPS | grep -q '= 3$'
}
wait_for "Openbox to handle the click" 10 desktops_set
is_active "$task" || fail "a click on the main window took the focus from the task name window"
above "$task" "$main" || fail "a click on the main window raised it over the task name window: $(stacking)"

click_close_box "$task"
task_gone() {
    ! xdotool search --onlyvisible --name '^新增任务$' >/dev/null 2>&1
}
wait_for "the task name window to close on its close box" 10 task_gone
wait_for "the main window to take the focus back" 10 is_active "$main"
program_ended && fail "closing the task name window ended the program"

click_in "$main" 150 80
xdotool type --delay 30 "closed by the close box"
click_close_box "$main"
wait_exit "a click on the close box"
note_stored "closed by the close box"

# --- second run: Esc --------------------------------------------------------------------
start_program
click_in "$main" 150 80
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 30 " then Esc"
xdotool key --clearmodifiers Escape
wait_exit Esc
note_stored "closed by the close box then Esc"

echo "PASS: outer sizes and centring with a frame, the task name window above with the focus," \
    "close boxes and Esc end with 0 and store the note"
