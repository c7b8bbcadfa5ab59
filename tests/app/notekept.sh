#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# A note typed while it cannot be stored outlives the attempts to close over
# it. The real program in a real X window: type a note, let "shiwu.edb" grow
# no further (a file-size limit on the running program: it works the same as
# root and as a user), press Esc: the message "事务未保存" comes up and the
# window stays. Move the focus to a filter button, which tries and tells
# again; lift the limit; Esc stores the note and ends the program with exit
# code 0. Started again, the program shows the note.
# Runs on a private Xvfb display, whatever DISPLAY says.
# Usage: notekept.sh <program>
set -eu

program=$1
work=$(mktemp -d)
xvfb_pid=
app_pid=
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

# xdotool drops CJK characters when it has to bind them itself while the
# program is busy: bind them to spare keycodes first.
note_chars="U522B U4E22"   # 别丢
spare=$(xmodmap -pke | awk 'NF == 3 { print $2 }' | tail -n 2)
[ "$(echo "$spare" | wc -l)" -eq 2 ] || fail "no spare keycodes to bind the note's characters to"
set -- $spare
for keysym in $note_chars; do
    xmodmap -e "keycode $1 = $keysym"
    shift
done

mkdir "$work/program"
cp "$program" "$work/program/quillmere"
notes="$work/program/shiwu.edb"

# Starts the program; a write past a file-size limit then fails with EFBIG
# instead of killing it with SIGXFSZ (an ignored signal stays ignored).
start() {
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb sh -c 'trap "" XFSZ; exec "$0"' "$work/program/quillmere") \
        >>"$work/app.log" 2>&1 &
    app_pid=$!
    window=
    tries=0
    while [ -z "$window" ]; do
        tries=$((tries + 1))
        [ $tries -le 300 ] || fail "no window \"Quillmere 1.1\" within 30 s"
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
        sleep 0.1
        window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Quillmere 1\.1$' 2>/dev/null | head -n 1) || true
    done
    sleep 0.5
}

# The window with this exact title that the program shows, once it is up.
wait_for_box() {
    tries=0
    while :; do
        for candidate in $(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null); do
            [ "$(xdotool getwindowname "$candidate")" = "$1" ] && { box=$candidate; return 0; }
        done
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "no message \"$1\" within 10 s"
        kill -0 "$app_pid" 2>/dev/null || fail "the program ended instead of saying \"$1\""
        sleep 0.1
    done
}

answer_box() {
    xdotool windowfocus --sync "$box" 2>/dev/null || xdotool windowfocus "$box"
    xdotool key --clearmodifiers Return
    tries=0
    while xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$box"; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "the message did not close"
        sleep 0.1
    done
}

# Clicks at a point of the main window's client area.
click_at() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

wait_for_end() {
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

# The first record's note, as hex, up to its zero byte.
stored_note() {
    [ "$(wc -c <"$notes")" -eq $((260 + 524)) ] || { echo "no single record"; return 0; }
    dd if="$notes" bs=1 skip=272 count=512 2>/dev/null | od -An -v -tx1 | tr -s ' \n' '  ' \
        | sed 's/ 00 .*//; s/^ //; s/ $//'
}

start
[ "$(wc -c <"$notes")" -eq 260 ] || fail "shiwu.edb does not start empty"
# The day's backup copies both files after the window is up; the limit must
# not meet that copy.
tries=0
until [ -n "$(ls "$work/program/backups" 2>/dev/null | grep -v '^\.')" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "the day's backup did not appear within 10 s"
    sleep 0.1
done
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
click_at 150 90   # the notes box
for keysym in $note_chars; do
    xdotool key --clearmodifiers "$keysym"
done
xdotool type --delay 50 "abc"
sleep 0.3

prlimit --pid "$app_pid" --fsize=260: || fail "cannot limit the program's file size"
xdotool key --clearmodifiers Escape
wait_for_box "事务未保存"
answer_box
kill -0 "$app_pid" 2>/dev/null || fail "the window closed over a note it could not store"
[ "$(wc -c <"$notes")" -eq 260 ] || fail "shiwu.edb changed though it could not grow"

# The focus leaves the box for the "□" filter: tried and told again.
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
click_at 27 224
wait_for_box "事务未保存"
answer_box

prlimit --pid "$app_pid" --fsize=unlimited: || fail "cannot lift the limit"
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers Escape
wait_for_end
expected="b1 f0 b6 aa 61 62 63"   # 别丢abc in code page 936
[ "$(stored_note)" = "$expected" ] || fail "stored: $(stored_note), not: $expected"

# Started again, the box shows the note: a letter typed at its end joins it.
start
xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
click_at 150 90
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 50 "d"
sleep 0.3
xdotool key --clearmodifiers Escape
wait_for_end
[ "$(stored_note)" = "$expected 64" ] || fail "after the restart: $(stored_note), not: $expected 64"
echo "PASS: the note outlived two failed stores and a close, and was shown again after a restart"
