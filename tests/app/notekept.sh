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
# Usage: notekept.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb 1024x768

note_chars="U522B U4E22"   # 别丢
bind_keysyms $note_chars

make_program_folder "$program"

# Starts the program; a write past a file-size limit then fails with EFBIG
# instead of killing it with SIGXFSZ (an ignored signal stays ignored).
start() {
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb sh -c 'trap "" XFSZ; exec "$0"' "$work/program/quillmere") \
        >>"$work/app.log" 2>&1 &
    app_pid=$!
    take_main_window
}

# Waits for the message titled $1 and answers it with Enter.
answer_box() {
    wait_window "$1" 10
    box=$found
    focus_window "$box"
    xdotool key --clearmodifiers Return
    tries=0
    while xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$box"; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || fail "the message did not close"
        sleep 0.1
    done
}

# The first record's note, as hex, read by the tests' strict reader.
stored_note() {
    "$dump" notes "$notes" >"$work/notes" || { echo "a malformed file"; return 0; }
    [ "$(wc -l <"$work/notes")" -eq 1 ] || { echo "no single record"; return 0; }
    cat "$work/notes"
}

start
[ "$("$dump" count "$notes")" -eq 0 ] || fail "shiwu.edb does not start empty"
empty=$(wc -c <"$notes")
# The day's backup copies both files after the window is up; the limit must
# not meet that copy.
tries=0
until [ -n "$(ls "$work/program/backups" 2>/dev/null | grep -v '^\.')" ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "the day's backup did not appear within 10 s"
    sleep 0.1
done
focus_window "$window"
click_at 150 90   # the notes box
press_keysyms $note_chars
xdotool type --delay 50 "abc"
keys_handled

prlimit --pid "$app_pid" --fsize="$empty": || fail "cannot limit the program's file size"
xdotool key --clearmodifiers Escape
answer_box "事务未保存"
[ "$(wc -c <"$notes")" -eq "$empty" ] || fail "shiwu.edb changed though it could not grow"

# The focus leaves the box for the "□" filter: tried and told again. The
# second message is the round trip that shows the window stayed: it comes
# from the main window's own handler, after the close was refused.
focus_window "$window"
click_at 27 224
answer_box "事务未保存"
kill -0 "$app_pid" 2>/dev/null || fail "the window closed over a note it could not store"
xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qx "$window" \
    || fail "the main window closed over a note it could not store"

prlimit --pid "$app_pid" --fsize=unlimited: || fail "cannot lift the limit"
focus_window "$window"
xdotool key --clearmodifiers Escape
wait_exit Esc
expected="b1 f0 b6 aa 61 62 63"   # 别丢abc in code page 936
[ "$(stored_note)" = "$expected" ] || fail "stored: $(stored_note), not: $expected"

# Started again, the box shows the note: a letter typed at its end joins it.
start
focus_window "$window"
click_at 150 90
xdotool key --clearmodifiers ctrl+End
xdotool type --delay 50 "d"
keys_handled
xdotool key --clearmodifiers Escape
wait_exit Esc
[ "$(stored_note)" = "$expected 64" ] || fail "after the restart: $(stored_note), not: $expected 64"
echo "PASS: the note outlived two failed stores and a close, and was shown again after a restart"
