#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Finding a day again, in the real program in a real X window. Notes are
# typed on three days (today and, with "＜", the two before it); Ctrl+F opens
# the window "查找事务" beside the main window; "周报" typed into it finds the
# one day whose note holds it, and Enter turns the main window to that day
# with the focus in its notes box: a "!" typed then joins that day's note.
# Esc ends the program with exit code 0, and the record file tells which
# note the "!" joined.
# Runs on a private Xvfb display, whatever DISPLAY says.
# Usage: findday.sh <program>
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
# The server picks a free display itself: no race with another test's choice.
Xvfb -displayfd 5 -screen 0 1024x768x24 -noreset -nolisten tcp 5>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ] && DISPLAY=":$(head -n 1 "$work/display")" xdotool getmouselocation >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
done
export DISPLAY=":$(head -n 1 "$work/display")"

# xdotool drops CJK characters when it has to bind them itself while the
# program is busy: bind them to spare keycodes first.
word_chars="U5468 U62A5"   # 周报
spare=$(xmodmap -pke | awk 'NF == 3 { print $2 }' | tail -n 2)
[ "$(echo "$spare" | wc -l)" -eq 2 ] || fail "no spare keycodes to bind the word's characters to"
set -- $spare
for keysym in $word_chars; do
    xmodmap -e "keycode $1 = $keysym"
    shift
done
type_word() {
    for keysym in $word_chars; do
        xdotool key --clearmodifiers "$keysym"
    done
}

mkdir "$work/program"
cp "$program" "$work/program/quillmere"
notes="$work/program/shiwu.edb"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$work/program/quillmere") >"$work/app.log" 2>&1 &
app_pid=$!

window=
tries=0
while [ -z "$window" ]; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "no window \"Quillmere 1.1\" within 30 s"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended before showing its window"
    sleep 0.1
    window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Quillmere 1\.1$' 2>/dev/null | head -n 1) || true
done
sleep 0.5

# Clicks at a point of the main window's client area.
click_at() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
    sleep 0.3
}

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
click_at 150 90          # the notes box: today
xdotool type --delay 50 "alpha"
click_at 216 20          # "＜": yesterday
click_at 150 90
type_word
xdotool type --delay 50 " beta"
click_at 216 20          # the day before
click_at 150 90
xdotool type --delay 50 "gamma"
sleep 0.3

# Ctrl+F with the last note still in the box.
xdotool key --clearmodifiers ctrl+f
search=
tries=0
while [ -z "$search" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "Ctrl+F opened no window \"查找事务\" within 10 s"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended after Ctrl+F"
    sleep 0.1
    search=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^查找事务$' 2>/dev/null | head -n 1) || true
done
eval "$(xdotool getwindowgeometry --shell "$window")"
main_x=$X
main_y=$Y
eval "$(xdotool getwindowgeometry --shell "$search")"
[ "$X" -eq $((main_x + 316 + 8)) ] && [ "$Y" -eq "$main_y" ] \
    || fail "the search window is at $X,$Y, not beside the main window at $main_x,$main_y"

xdotool windowfocus --sync "$search" 2>/dev/null || xdotool windowfocus "$search"
sleep 0.3
type_word
sleep 0.5
xdotool key --clearmodifiers Return
sleep 0.5
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 50 "!"
sleep 0.3
kill -0 "$app_pid" 2>/dev/null || fail "the program ended before Esc"
xdotool search --all --onlyvisible --pid "$app_pid" --name '^查找事务$' >/dev/null 2>&1 \
    || fail "the search window closed when a day was chosen"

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

# The note of record k, as hex, up to its zero byte.
note_of() {
    dd if="$notes" bs=1 skip=$((260 + ($1 - 1) * 524 + 12)) count=512 2>/dev/null | od -An -v -tx1 \
        | tr -s ' \n' '  ' | sed 's/ 00 .*//; s/^ //; s/ $//'
}
[ "$(wc -c <"$notes")" -eq $((260 + 3 * 524)) ] || fail "shiwu.edb does not hold three records"
[ "$(note_of 1)" = "61 6c 70 68 61" ] || fail "today's note: $(note_of 1)"
[ "$(note_of 2)" = "d6 dc b1 a8 20 62 65 74 61 21" ] || fail "the found day's note: $(note_of 2), not 周报 beta!"
[ "$(note_of 3)" = "67 61 6d 6d 61" ] || fail "the third day's note: $(note_of 3)"
echo "PASS: Ctrl+F opened the search beside the window; Enter turned to the day found, focus in its notes"
