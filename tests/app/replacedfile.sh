#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# A note typed in the real window outlives another program replacing the
# notes file under it the way a sync tool does (a copy renamed over it):
# closing the window stores the note into the new file, beside what that
# file brought, and the next start finds it in the notes box. Runs on a
# private Xvfb display, whatever DISPLAY says.
# Usage: replacedfile.sh <program>
set -eu

program=$1
work=$(mktemp -d)
xvfb_pid=
app_pid=
window=
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && cat "$work/app.log" >&2
    exit 1
}

unset WAYLAND_DISPLAY
display=90
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
Xvfb ":$display" -screen 0 1024x768x24 -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
tries=0
until xdotool getmouselocation >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done

mkdir "$work/program"
cp "$program" "$work/program/quillmere"
notes="$work/program/shiwu.edb"

# Starts the program and waits for its window.
start() {
    (cd "$work/program" && exec env QT_QPA_PLATFORM=xcb ./quillmere) >>"$work/app.log" 2>&1 &
    app_pid=$!
    window=
    tries=0
    while [ -z "$window" ]; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || fail "no window \"Quillmere 1.1\" within 30 s"
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
        sleep 0.1
        window=$(xdotool search --onlyvisible --name '^Quillmere 1\.1$' 2>/dev/null | head -n 1) || true
    done
    sleep 0.5
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
}

# Clicks at a point of the window's client area (no window manager: no frame).
click() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

# Clicks into the notes box and types at the end of its text.
type_note() {
    click 178 97
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 30 "$1"
    sleep 0.3
}

# Esc closes the window, storing a pending note; the program ends with 0.
close() {
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
    xdotool key --clearmodifiers Escape
    tries=0
    while kill -0 "$app_pid" 2>/dev/null; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "the program did not end within 10 s of Esc"
        sleep 0.1
    done
    code=0
    wait "$app_pid" || code=$?
    app_pid=
    [ "$code" -eq 0 ] || fail "exit code $code"
}

# The note text of record $1 (from 1) of "shiwu.edb", and the record count.
note() {
    dd if="$notes" bs=1 skip=$((260 + 524 * ($1 - 1) + 12)) count=512 2>/dev/null | tr -d '\000'
}
count() {
    od -An -tu4 -j16 -N4 "$notes" | tr -d ' '
}

# The other machine's copy: a note for yesterday, written by the program there.
start
click 216 20
type_note "written-elsewhere"
close
[ "$(count)" = 1 ] && [ "$(note 1)" = "written-elsewhere" ] || fail "the first run stored $(count) notes"
mv "$notes" "$work/theirs.edb"

# Here: a note typed for today, and while it waits in the box the sync tool
# puts the other machine's copy in place.
start
type_note "typed-here"
cp "$work/theirs.edb" "$work/program/.shiwu.edb.sync"
mv "$work/program/.shiwu.edb.sync" "$notes"
close
[ "$(count)" = 2 ] || fail "after the close the notes file holds $(count) notes, not 2"
[ "$(note 1)" = "written-elsewhere" ] || fail "the other machine's note became \"$(note 1)\""
[ "$(note 2)" = "typed-here" ] || fail "the typed note was stored as \"$(note 2)\""
[ -z "$(ls "$work/program" | grep -e '-journal')" ] || fail "a journal was left: $(ls "$work/program")"

# The next start shows the note in the box: typing at its end extends it.
start
type_note "+more"
close
[ "$(count)" = 2 ] && [ "$(note 2)" = "typed-here+more" ] \
    || fail "after the restart today's note is \"$(note 2)\" in $(count) notes"
echo "PASS: a note typed while the notes file was replaced was stored into the new file and found again"
