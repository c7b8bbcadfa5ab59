# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# What the real-window scripts share; each sources it with
#   . "$(dirname "$0")/xsession.sh"
# It makes the work folder $work, removed on exit with everything the script
# started: the program in $app_pid, helpers on the display in $side_pids (a
# window manager), then the X server. It takes the main window's caption
# and size from the environment. Names beginning xs_ are its own.
# POSIX sh: the scripts run with sh.

# The main window's caption, "Quillmere" and the version, and its size as
# its definition gives it: CTest sets them for the tests. A script that is
# no test (the screenshot) goes without; a wait for an empty title fails.
caption=${QUILLMERE_CAPTION:-}
main_width=${QUILLMERE_MAIN_WIDTH:-}
main_height=${QUILLMERE_MAIN_HEIGHT:-}
work=$(mktemp -d)
xvfb_pid=
app_pid=
side_pids=
xs_cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    for xs_pid in $side_pids; do
        kill "$xs_pid" 2>/dev/null || true
    done
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
# A signal ends the script through its exit, so the cleanup runs once and
# the script does not carry on after it.
trap xs_cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && cat "$work/app.log" >&2
    exit 1
}

# Starts Xvfb with one screen of $1 (as 1024x768) and makes it DISPLAY.
# The server takes the first free display itself and writes its number once
# it accepts clients: two scripts at once (ctest -j, two checkouts) never
# pick the same number, and none can find another's server answering in
# place of its own that failed to start.
start_xvfb() {
    unset WAYLAND_DISPLAY
    : >"$work/display"
    Xvfb -displayfd 3 -screen 0 "${1}x24" -noreset -nolisten tcp \
        3>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    # The number is written with its newline: a whole line is all of it.
    xs_tries=0
    until [ "$(wc -l <"$work/display")" -ge 1 ]; do
        xs_tries=$((xs_tries + 1))
        kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended: $(cat "$work/xvfb.log")"
        [ $xs_tries -le 100 ] || fail "Xvfb did not start within 10 s: $(cat "$work/xvfb.log")"
        sleep 0.1
    done
    xs_display=$(head -n 1 "$work/display")
    case $xs_display in
        '' | *[!0-9]*) fail "Xvfb told the display \"$xs_display\"" ;;
    esac
    export DISPLAY=":$xs_display"
    xdotool getmouselocation >/dev/null 2>&1 || fail "no X server answers on $DISPLAY"
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb ended after it started: $(cat "$work/xvfb.log")"
}

# Binds each keysym given (U5468 and the like) to a spare keycode of its own.
# xdotool drops CJK characters when it has to bind them itself while the
# program is busy; bound first, each is one key press.
bind_keysyms() {
    xs_spare=$(xmodmap -pke | awk 'NF == 3 { print $2 }' | tail -n $#)
    xs_count=0
    for xs_code in $xs_spare; do
        xs_count=$((xs_count + 1))
    done
    [ "$xs_count" -eq $# ] || fail "only $xs_count spare keycodes to bind $# characters to"
    xs_keysyms=$*
    set -- $xs_spare
    for xs_keysym in $xs_keysyms; do
        xmodmap -e "keycode $1 = $xs_keysym"
        shift
    done
}

# Presses the keys bound to the keysyms given, one after another.
press_keysyms() {
    for xs_keysym; do
        xdotool key --clearmodifiers "$xs_keysym"
    done
}

# Gives window $1 the keyboard focus. --sync gives up when it does not see
# the focus arrive; the plain request is made then.
focus_window() {
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
}

# Clicks at a point of the client area of $window, the main window, and
# gives the program a moment to handle the click.
click_at() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

# The visible window of the program ($app_pid) titled exactly $1 goes into
# $found; false if there is none. The title is matched as it stands, not as
# a pattern, and a window of any other process never matches.
find_window() {
    found=
    for xs_window in $(xdotool search --all --onlyvisible --pid "$app_pid" 2>/dev/null); do
        if [ "$(xdotool getwindowname "$xs_window" 2>/dev/null)" = "$1" ]; then
            found=$xs_window
            return 0
        fi
    done
    return 1
}

# Waits up to $2 seconds for find_window $1; fails at once if the program
# ends first.
wait_window() {
    [ -n "$1" ] || fail "no title to wait for: is QUILLMERE_CAPTION set (CTest sets it)?"
    xs_tries=0
    until find_window "$1"; do
        xs_tries=$((xs_tries + 1))
        [ $xs_tries -le $(($2 * 10)) ] || fail "no window \"$1\" within $2 s"
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended instead of showing \"$1\""
        sleep 0.1
    done
}

# Waits up to 10 s for the program to end after $1 (Esc, the close box);
# it must end with exit code 0.
wait_exit() {
    xs_tries=0
    while kill -0 "$app_pid" 2>/dev/null; do
        xs_tries=$((xs_tries + 1))
        [ $xs_tries -le 100 ] || fail "the program did not end within 10 s of $1"
        sleep 0.1
    done
    xs_code=0
    wait "$app_pid" || xs_code=$?
    app_pid=
    [ "$xs_code" -eq 0 ] || fail "exit code $xs_code after $1"
}

# Waits up to $2 seconds for the shell condition $1. A script may make
# wait_for its own; the helpers here use xs_wait.
xs_wait() {
    xs_wf_tries=0
    until eval "$1"; do
        xs_wf_tries=$((xs_wf_tries + 1))
        [ $xs_wf_tries -le $(($2 * 10)) ] || fail "not within $2 s: $1"
        sleep 0.1
    done
}
wait_for() {
    xs_wait "$@"
}

# Waits up to $2 seconds for the window $1 (an id) to be gone from the screen.
wait_gone() {
    xs_gone=$1
    xs_wait '! xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$xs_gone"' "$2"
}

# Gives window $1 the keyboard focus and waits until the X server says it
# has it: keys sent before then could go to the window before it.
activate() {
    xs_wanted=$1
    focus_window "$xs_wanted"
    # Asked again while it waits: a window that shows later (the main window
    # after a question at the start, say) may take the focus after the first
    # ask, and on a loaded machine the answer takes seconds.
    xs_wait '[ "$(xdotool getwindowfocus 2>/dev/null)" = "$xs_wanted" ] || { xdotool windowfocus "$xs_wanted" 2>/dev/null; false; }' 20
}

# The program $1 copied into a program folder of its own, $work/program;
# its notes file will be $notes.
make_program_folder() {
    mkdir "$work/program"
    cp "$1" "$work/program/quillmere"
    notes="$work/program/shiwu.edb"
}

# Once the program ($app_pid) shows its main window: the window in
# $window, with the keyboard focus.
take_main_window() {
    wait_window "$caption" 30
    window=$found
    activate "$window"
}

# Returns once the program has handled every key and click sent to it so
# far, and leaves the focus where it is (a focus that leaves the notes box
# stores the note): the pointer rests on the filter "全部", whose tooltip
# the program shows only after it has handled the move, which the X server
# queued behind them. The pointer then goes back where it was.
keys_handled() {
    eval "$(xdotool getmouselocation --shell)"
    xs_px=$X xs_py=$Y
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort >"$work/xs_before" || true
    xdotool mousemove --window "$window" 26 280
    xs_wait 'xs_tip=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | sort \
        | comm -13 "$work/xs_before" - | head -n 1); [ -n "$xs_tip" ]' 10
    xdotool mousemove "$xs_px" "$xs_py"
    wait_gone "$xs_tip" 10
}

# Clicks into the notes box and types $1 at the end of its text; returns
# once the program has every key, the note waiting in the box.
type_note() {
    click_at 178 97
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 30 "$1"
    keys_handled
}

# Esc closes the window, storing a pending note; the program ends with 0.
close() {
    focus_window "$window"
    xdotool key --clearmodifiers Escape
    wait_exit Esc
}

# The note text of record $1 (from 1) of $notes, and the record count, read
# by the tests' strict reader ($dump): a malformed file fails the test.
note_text() {
    "$dump" notes "$notes" >"$work/dump" || fail "${notes##*/} is malformed"
    for xs_byte in $(sed -n "$1p" "$work/dump"); do printf "\\$(printf %o "0x$xs_byte")"; done
}
note_count() {
    "$dump" count "$notes" || fail "${notes##*/} is malformed"
}
