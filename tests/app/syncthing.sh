#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Two machines, one diary: two real Syncthing daemons keep two program
# folders in step, each with the real program running in it, on a private
# Xvfb display: a note crossing while both run; days, the same day and the
# tasks changed while the two are apart; a program killed in the middle of
# a merge. Everything stays on 127.0.0.1; the configuration is checked for
# that before a daemon starts. Every process started here is stopped by its
# PID. It takes under a minute.
# Usage: syncthing.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# The two machines, their daemons and the helpers that drive them.
# shellcheck source=syncpair.sh source-path=SCRIPTDIR
. "$(dirname "$0")/syncpair.sh"

# Today's note of side $1: the one that has grown since the first case.
today_of() {
    "$dump" notes "$work/$1/program/shiwu.edb" >/dev/null || return 1
    notes "$1" | grep 'from-a+b'
}
# B killed at once (SIGKILL), and today's note read from its file, which
# must be whole.
kill_b() {
    kill -9 "$pid_b"
    wait "$pid_b" 2>/dev/null || true
    pid_b=
    today=$(today_of b) || fail "B's notes file is not whole after the kill"
}

start_side a 20
start_side b 660

# A note typed on A shows on B while B runs: typed on at its end, B stores
# what its window shows.
use a
type_note "from-a"
wait_for '[ "$(note b 1)" = "from-a" ]' 10
# B shows what arrived once it has looked at the change; what B then stores
# tells whether it did.
wait_for 'reads_current_notes b' 30
use b
type_note "+b"
[ "$(note b 1)" = "from-a+b" ] || fail "B stored \"$(note b 1)\": its window did not show A's note"
wait_for '[ "$(note a 1)" = "from-a+b" ]' 10
echo "PASS: a note typed on A showed on B while B ran, and B's addition came back"

# Apart, A writes tomorrow and B yesterday; together again, both machines
# hold both days, the conflict copy is merged and kept, the files are one.
pause
use a
click_at 248 20
type_note "a-tomorrow"
use b
click_at 216 20
type_note "b-yesterday"
resume
# Whichever machine merges first tells its user; the other may get the
# merged file as any other change before it sees the copy.
told=0
tries=0
until cmp -s "$work/a/program/shiwu.edb" "$work/b/program/shiwu.edb" && [ "$(unmerged)" -eq 0 ] \
    && [ $told -gt 0 ] && ! boxes_open "已合并"; do
    tries=$((tries + 1))
    [ $((tries % 4)) -ne 0 ] || rescan
    [ $tries -le 120 ] || fail "not one merged file within 60 s: $(ls "$work/a/program" "$work/b/program" | tr '\n' ' ')"
    for side in a b; do
        eval "app_pid=\$pid_$side"
        if find_window "已合并"; then
            focus_window "$found"
            xdotool key --clearmodifiers Return
            told=$((told + 1))
        fi
    done
    sleep 0.5
done
for text in b-yesterday from-a+b a-tomorrow; do
    notes a | grep -qx "$text" || fail "A lacks \"$text\": $(notes a | tr '\n' '|')"
done
ls "$work/a/program" "$work/b/program" | grep -q 'sync-conflict-.*\.edb\.merged$' \
    || fail "no kept copy: $(ls "$work/a/program" "$work/b/program" | tr '\n' ' ')"
echo "PASS: days written apart on A and B are on both after they met; the files are identical"

# Apart, both change today's note. Together again, the conflict window
# offers both texts; the choice (both, by the keyboard) reaches both
# machines. With both programs running, each may ask its user; the same
# choice made on both gives the same bytes.
pause
use a
click_at 216 20
type_note "+same-a"
use b
click_at 248 20
type_note "+same-b"
resume
settle "alt+b" 1
today=$(notes a | grep 'from-a+b')
case $today in
    *+same-a*+same-b* | *+same-b*+same-a*) ;;
    *) fail "today's note after the choice is \"$today\"" ;;
esac
echo "PASS: the same day changed on both: both texts offered, kept together, on both machines"

# A task the machines share, then apart: A deletes it and adds one, B
# ticks it and adds another. Together again, no task is lost and none is
# there twice: deleted on one machine and ticked on the other is asked, and
# "both" keeps the ticked task; the two new tasks carry the same tag from
# two machines, and the histories tell they are two: both kept.
use a
add_task "t-shared"
wait_for '[ "$(tasks b)" = "0 t-shared" ]' 10
wait_synced
pause
use a
click_at 150 $first_task
click_at 246 349
add_task "t-a"
[ "$(tasks a)" = "0 t-a" ] || fail "A's tasks after the delete and the addition: $(tasks a | tr '\n' '|')"
use b
# B's list shows the shared task by now, or the click ticks nothing.
click_at 150 $first_task
xdotool key --clearmodifiers space
wait_for '[ "$(tasks b)" = "1 t-shared" ]' 10
add_task "t-b"
[ "$(tasks b | sort)" = "$(printf '0 t-b\n1 t-shared')" ] \
    || fail "B's tasks after the tick and the addition: $(tasks b | tr '\n' '|')"
resume
settle "alt+b" 0
[ "$(tasks a | sort)" = "$(printf '0 t-a\n0 t-b\n1 t-shared')" ] || fail "the merged tasks: $(tasks a | tr '\n' '|')"
echo "PASS: tasks added on both, one deleted on A and ticked on B: all there once, the ticked one ticked ($asked conflict windows)"

# Apart, both change today's note again. Together again, both programs
# ask; B is killed while it asks: its files are as they were, whole, and
# the conflict copy is still there. B again, killed the moment its choice
# is confirmed: its files are the ones before the merge or the ones after
# it, never a mix. B once more: the copy is merged (or was), and both
# machines settle on one file holding both texts once.
pause
use a
type_note "+k-a"
use b
type_note "+k-b"
resume
tries=0
until { eval "app_pid=\$pid_b"; find_window "两台电脑上的改动不同"; }; do
    tries=$((tries + 1))
    [ $((tries % 4)) -ne 0 ] || rescan
    [ $tries -le 120 ] || fail "B did not ask within 60 s: $(ls "$work/b/program" | tr '\n' ' ')"
    sleep 0.5
done
kill_b
case $today in
    *+k-a*+k-b* | *+k-b*+k-a*) fail "B's note holds both texts though nothing was confirmed: \"$today\"" ;;
    *+k-a* | *+k-b*) ;;
    *) fail "B's note after the kill is \"$today\"" ;;
esac
[ "$(ls "$work/b/program" | grep -c 'shiwu\.sync-conflict-.*\.edb$')" -ge 1 ] \
    || fail "B's conflict copy is gone after the kill: $(ls "$work/b/program" | tr '\n' ' ')"
echo "PASS: B killed while it asked: the file whole and unmerged, the conflict copy kept"

start_side b 660
app_pid=$pid_b
wait_window "两台电脑上的改动不同" 30
activate "$found"
choose alt+b
kill_b
case $today in
    *+k-a*+k-b*+k-a* | *+k-b*+k-a*+k-b*) fail "a text twice in B's note: \"$today\"" ;;
    *+k-a*+k-b* | *+k-b*+k-a*) killed=after ;;
    *+k-a* | *+k-b*) killed=before ;;
    *) fail "B's note after the kill is \"$today\"" ;;
esac
echo "PASS: B killed as its choice was confirmed: the file whole, $killed the merge"

start_side b 660
# Killed before the merge, B still has the copy to ask about. Killed after
# it, the file and (unless the kill came between the two) B's history hold
# the answer: the copy is then settled without a question.
if [ "$killed" = before ]; then settle "alt+b" 1; else settle "alt+b" 0; fi
today=$(today_of a)
case $today in
    *+k-a*+k-b*+k-a* | *+k-b*+k-a*+k-b*) fail "a text twice in the merged note: \"$today\"" ;;
    *+k-a*+k-b* | *+k-b*+k-a*) ;;
    *) fail "the note after B came back is \"$today\"" ;;
esac
echo "PASS: after the kills, both machines hold both texts once ($asked conflict windows)"

kill "$pid_a" "$pid_b"
for side in a b; do
    eval "app_pid=\$pid_$side"
    wait "$app_pid" 2>/dev/null || true
done
app_pid=
for pid in $st_pids; do
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done
echo "PASS: two machines"
