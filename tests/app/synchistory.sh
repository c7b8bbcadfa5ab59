#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Two machines apart, then together again, with the computers' histories
# travelling beside the files: every change that only one machine made is
# merged without a question, on both, into the same bytes; a day changed on
# both is asked, and "保留这台电脑的" keeps the text typed on the machine that
# asks, whichever file Syncthing kept. Real Syncthing daemons on 127.0.0.1,
# the real program in a real window on each machine, every edit with mouse
# and keys.
# Usage: synchistory.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# shellcheck source=syncpair.sh source-path=SCRIPTDIR
. "$(dirname "$0")/syncpair.sh"

# Answers every "已合并" until both machines hold the same two files and no
# conflict copy is left; a conflict window is a failure: nothing here
# changed one item on both machines.
quiet_settle() {
    tries=0
    until cmp -s "$work/a/program/shiwu.edb" "$work/b/program/shiwu.edb" \
        && cmp -s "$work/a/program/renwu.edb" "$work/b/program/renwu.edb" && [ "$(unmerged)" -eq 0 ] \
        && ! boxes_open "已合并"; do
        tries=$((tries + 1))
        [ $((tries % 4)) -ne 0 ] || rescan
        [ $tries -le 120 ] || fail "$1: not settled within 60 s: $(ls "$work/a/program" "$work/b/program" | tr '\n' ' ')"
        for side in a b; do
            eval "app_pid=\$pid_$side"
            [ -n "$app_pid" ] || continue
            if find_window "两台电脑上的改动不同"; then
                fail "$1: $side asked, though no item changed on both machines"
            elif find_window "已合并"; then
                focus_window "$found"
                xdotool key --clearmodifiers Return
            fi
        done
        sleep 0.5
    done
    for side in a b; do
        histories=0
        for history in "$work/$side/program"/quillmere-history-*.qmh; do
            [ -s "$history" ] && histories=$((histories + 1))
        done
        # Each machine's own and the other's, carried by Syncthing.
        [ $histories -eq 2 ] || fail "$1: $histories histories on $side"
    done
    notes a | grep -q -- '--------' && fail "$1: two texts joined where one replaced the other: $(notes a | tr '\n' '|')"
    return 0
}
has_note() { # side text: a note that is exactly the text
    notes "$1" | grep -qxF -- "$2" || fail "$1 lacks the note \"$2\": $(notes "$1" | tr '\n' '|')"
}

start_side a 20
start_side b 660

# Yesterday has a note on both machines.
use a
click_at 216 20
type_note "y0"
wait_for '[ "$(notes b)" = "y0" ]' 10

# Apart: A adds to yesterday's note, B writes today's.
pause
use a
type_note "+a1"
use b
type_note "t-b"
resume
quiet_settle "A yesterday, B today"
has_note a "y0+a1"
has_note a "t-b"
[ "$(notes a | wc -l)" -eq 2 ] || fail "the old text came back: $(notes a | tr '\n' '|')"
echo "PASS: A changed yesterday, B wrote today: both taken, no question, the old text gone"

# Apart: each changes a day that had a note on both.
pause
use a
type_note "+a2"
use b
type_note "+b2"
resume
quiet_settle "A and B each a day"
has_note a "y0+a1+a2"
has_note a "t-b+b2"
[ "$(notes a | wc -l)" -eq 2 ] || fail "an old text came back: $(notes a | tr '\n' '|')"
echo "PASS: A and B each changed a day of their own: both taken, no question"

# A task on both; apart, A ticks it and B adds one.
use a
add_task "t1"
wait_for '[ "$(tasks b)" = "0 t1" ]' 10
wait_synced
pause
use a
click_at 150 $first_task
xdotool key --clearmodifiers space
wait_for '[ "$(tasks a)" = "1 t1" ]' 10
use b
add_task "t2"
resume
quiet_settle "A ticks, B adds"
[ "$(tasks a | sort)" = "$(printf '0 t2\n1 t1')" ] || fail "the tasks after A ticked and B added: $(tasks a | tr '\n' '|')"
echo "PASS: A ticked a task, B added one: the tick and the task both kept, no question"

# Apart, A deletes the task B added (the first one to do), B adds another.
wait_synced
pause
use a
click_at 150 $first_task
click_at 246 349
wait_for '[ "$(tasks a)" = "1 t1" ]' 10
use b
add_task "t3"
resume
quiet_settle "A deletes, B adds"
[ "$(tasks a | sort)" = "$(printf '0 t3\n1 t1')" ] || fail "the tasks after A deleted and B added: $(tasks a | tr '\n' '|')"
echo "PASS: A deleted a task, B added one: the deleted one stays deleted, no question"

# Apart, each adds a task: the two get the same tag from two machines.
pause
use a
add_task "t4"
use b
add_task "t5"
resume
quiet_settle "A adds, B adds"
[ "$(tasks a | sort)" = "$(printf '0 t3\n0 t4\n0 t5\n1 t1')" ] \
    || fail "the tasks after both added one: $(tasks a | tr '\n' '|')"
echo "PASS: A and B each added a task under one tag: both kept, no question"

# Apart, both change yesterday's note, A first: Syncthing keeps B's newer
# file as shiwu.edb on both and A's version as the conflict copy. B's
# program is closed; A asks, and "保留这台电脑的" keeps what was typed on A.
pause
use a
type_note "+c-a"
use b
click_at 216 20
type_note "+c-b"
kill "$pid_b"
wait "$pid_b" 2>/dev/null || true
pid_b=
resume
app_pid=$pid_a
tries=0
until find_window "两台电脑上的改动不同"; do
    tries=$((tries + 1))
    [ $((tries % 4)) -ne 0 ] || rescan
    [ $tries -le 120 ] || fail "A did not ask within 60 s: $(ls "$work/a/program" | tr '\n' ' ')"
    sleep 0.5
done
activate "$found"
choose alt+m
wait_for '[ "$(unmerged)" -eq 0 ] && cmp -s "$work/a/program/shiwu.edb" "$work/b/program/shiwu.edb"' 60
has_note a "y0+a1+a2+c-a"
has_note b "y0+a1+a2+c-a"
start_side b 660
quiet_settle "B back after A's answer"
echo "PASS: the same day changed on both: A asked, \"this computer's\" kept A's text, B took the answer without asking"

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
echo "PASS: two machines with histories"
