#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# The program in a real X window: copied into a fresh program folder and
# started from another directory, it shows one window captioned with the version,
# centred on the screen, keeps its records in its own folder, and Esc ends
# it with exit code 0. Runs on a private Xvfb display, whatever DISPLAY says.
# Every wait polls for what it waits for, within a bound.
# Usage: realwindow.sh <program>
set -eu

program=$1
screen_w=1024
screen_h=768
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb "${screen_w}x${screen_h}"

mkdir "$work/program" "$work/elsewhere"
cp "$program" "$work/program/quillmere"
(cd "$work/elsewhere" && exec env QT_QPA_PLATFORM=xcb "$work/program/quillmere") >"$work/app.log" 2>&1 &
app_pid=$!

shown() { xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true; }

wait_window "$caption" 30
# The caption as xdotool's pattern: its dots stand for themselves.
caption_pattern="^$(printf '%s' "$caption" | sed 's/[.]/\\./g')\$"
window=$found
windows=$(xdotool search --onlyvisible --name "$caption_pattern" 2>/dev/null) || true
[ "$windows" = "$window" ] || fail "windows titled $caption: $(echo $windows), not only the program's $window"

# Whatever else the start would bring up, the program does before it answers
# a click made now: once 添加 has opened the task name window, nothing of
# the start is still to come, and the task name window is the only other one.
tasks_size=$(stat -c %s "$work/program/renwu.edb")
xdotool mousemove --window "$window" 102 349 click 1
name_window=
tries=0
while [ -z "$name_window" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "添加 opened no window within 10 s"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended after a click on 添加"
    sleep 0.1
    name_window=$(shown | grep -vx "$window") || true
done
[ "$(echo "$name_window" | wc -l)" -eq 1 ] || fail "the program shows $(shown | wc -l) windows, not its window and the task name window"
[ "$(xdotool getwindowname "$name_window")" = "新增任务" ] || fail "the other window is \"$(xdotool getwindowname "$name_window")\""
[ "$(xdotool search --onlyvisible --name "$caption_pattern" | wc -l)" -eq 1 ] \
    || fail "more than one window titled $caption"
# 取消 closes it again, having added nothing.
xdotool mousemove --window "$name_window" 217 67 click 1
tries=0
while [ "$(shown | wc -l)" -ne 1 ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "the program shows $(shown | wc -l) windows 10 s after 取消, not one"
    sleep 0.1
done
[ "$(shown)" = "$window" ] || fail "the window left is not the main window"

# No window manager: the outer size is the client size.
eval "$(xdotool getwindowgeometry --shell "$window")"
[ "$WIDTH" -eq "$main_width" ] && [ "$HEIGHT" -eq "$main_height" ] || fail "window is ${WIDTH}x${HEIGHT}"
[ "$X" -eq $(((screen_w - main_width) / 2)) ] && [ "$Y" -eq $(((screen_h - main_height) / 2)) ] \
    || fail "window at $X,$Y, not centred"

[ -f "$work/program/shiwu.edb" ] && [ -f "$work/program/renwu.edb" ] \
    || fail "the record files are not in the program folder"
[ -z "$(ls -A "$work/elsewhere")" ] || fail "the program wrote into the directory it was started from"

focus_window "$window"
xdotool key --clearmodifiers Escape
wait_exit Esc
[ "$(stat -c %s "$work/program/renwu.edb")" -eq "$tasks_size" ] || fail "renwu.edb holds a task after 取消"
echo "PASS: one centred window, records beside the program, Esc ended it with 0"
