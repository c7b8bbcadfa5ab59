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
# Usage: findday.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb 1024x768

word_chars="U5468 U62A5"   # 周报
bind_keysyms $word_chars

make_program_folder "$program"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$work/program/quillmere") >"$work/app.log" 2>&1 &
app_pid=$!

take_main_window
click_at 150 90          # the notes box: today
xdotool type --delay 50 "alpha"
click_at 216 20          # "＜": yesterday
click_at 150 90
press_keysyms $word_chars
xdotool type --delay 50 " beta"
click_at 216 20          # the day before
click_at 150 90
xdotool type --delay 50 "gamma"
keys_handled

# Ctrl+F with the last note still in the box.
xdotool key --clearmodifiers ctrl+f
wait_window "查找事务" 10
search=$found
eval "$(xdotool getwindowgeometry --shell "$window")"
main_x=$X
main_y=$Y
eval "$(xdotool getwindowgeometry --shell "$search")"
[ "$X" -eq $((main_x + main_width + 8)) ] && [ "$Y" -eq "$main_y" ] \
    || fail "the search window is at $X,$Y, not beside the main window at $main_x,$main_y"

activate "$search"
press_keysyms $word_chars
sleep 0.5
xdotool key --clearmodifiers Return
sleep 0.5
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 50 "!"
# A round trip through the program's event loop before looking: 添加 opens
# the task name window only once every event before it has been handled,
# so a search window that was to close has closed by then.
focus_window "$window"
click_at 102 349
wait_window "新增任务" 10
name_window=$found
xdotool key --clearmodifiers Escape
tries=0
while find_window "新增任务"; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "the task name window did not close on Esc"
    sleep 0.1
done
[ "$found" != "$name_window" ] || fail "the task name window is still open"
find_window "查找事务" && [ "$found" = "$search" ] || fail "the search window closed when a day was chosen"

xdotool key --clearmodifiers Escape
wait_exit Esc

# The note of record k, as hex, read by the tests' strict reader.
"$dump" notes "$notes" >"$work/notes" || fail "shiwu.edb is malformed"
note_of() {
    sed -n "$1p" "$work/notes"
}
[ "$(wc -l <"$work/notes")" -eq 3 ] || fail "shiwu.edb holds $(wc -l <"$work/notes") records, not three"
[ "$(note_of 1)" = "61 6c 70 68 61" ] || fail "today's note: $(note_of 1)"
[ "$(note_of 2)" = "d6 dc b1 a8 20 62 65 74 61 21" ] || fail "the found day's note: $(note_of 2), not 周报 beta!"
[ "$(note_of 3)" = "67 61 6d 6d 61" ] || fail "the third day's note: $(note_of 3)"
echo "PASS: Ctrl+F opened the search beside the window; Enter turned to the day found, focus in its notes"
