#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# A note typed in the real window outlives another program replacing the
# notes file under it the way a sync tool does (a copy renamed over it):
# closing the window stores the note into the new file, beside what that
# file brought, and the next start finds it in the notes box. A notes file
# renamed over the tasks file is refused, and a note typed meanwhile kept.
# Runs on a private Xvfb display, whatever DISPLAY says.
# Usage: replacedfile.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb 1024x768
make_program_folder "$program"

# Starts the program and waits for its window.
start() {
    (cd "$work/program" && exec env QT_QPA_PLATFORM=xcb ./quillmere) >>"$work/app.log" 2>&1 &
    app_pid=$!
    take_main_window
}

# The other machine's copy: a note for yesterday, written by the program there.
start
click_at 216 20
type_note "written-elsewhere"
close
[ "$(note_count)" = 1 ] && [ "$(note_text 1)" = "written-elsewhere" ] || fail "the first run stored $(note_count) notes"
mv "$notes" "$work/theirs.edb"

# Here: a note typed for today, and while it waits in the box (the program
# has handled every key) the sync tool puts the other machine's copy in place.
start
type_note "typed-here"
cp "$work/theirs.edb" "$work/program/.shiwu.edb.sync"
mv "$work/program/.shiwu.edb.sync" "$notes"
close
[ "$(note_count)" = 2 ] || fail "after the close the notes file holds $(note_count) notes, not 2"
[ "$(note_text 1)" = "written-elsewhere" ] || fail "the other machine's note became \"$(note_text 1)\""
[ "$(note_text 2)" = "typed-here" ] || fail "the typed note was stored as \"$(note_text 2)\""
[ -z "$(ls "$work/program" | grep -e '-journal')" ] || fail "a journal was left: $(ls "$work/program")"

# The next start shows the note in the box: typing at its end extends it.
start
type_note "+more"
close
[ "$(note_count)" = 2 ] && [ "$(note_text 2)" = "typed-here+more" ] \
    || fail "after the restart today's note is \"$(note_text 2)\" in $(note_count) notes"
# A notes file renamed over the tasks file while a note is typed: the window
# looks at the folder by itself and refuses the file (it has the notes'
# fields), says so once and goes on; the task file comes back, Esc stores
# the note, and the program ends with 0.
cp "$work/program/renwu.edb" "$work/tasks.edb"
start
type_note "+kept"
cp "$work/theirs.edb" "$work/program/.renwu.edb.sync"
mv "$work/program/.renwu.edb.sync" "$work/program/renwu.edb"
wait_window "文件未读入" 10
focus_window "$found"
xdotool key --clearmodifiers Return
cp "$work/tasks.edb" "$work/program/.renwu.edb.sync"
mv "$work/program/.renwu.edb.sync" "$work/program/renwu.edb"
close
[ "$(note_count)" = 2 ] && [ "$(note_text 2)" = "typed-here+more+kept" ] \
    || fail "with a notes file over the tasks today's note became \"$(note_text 2)\" in $(note_count) notes"
echo "PASS: a note typed while the notes file was replaced was stored into the new file and found again;"
echo "      a notes file put in place of the tasks was refused and the note typed meanwhile stored"
