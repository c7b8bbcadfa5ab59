#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Three machines, one diary: three real Syncthing daemons on 127.0.0.1, the
# real program in a real window on each, every edit with mouse and keys. A
# machine goes away by pausing its daemon. First the case that once lost
# notes (all three apart: A replaces three days, B and C one of them, C
# ticks a task), then rounds drawn from a seed: one or two machines away,
# one to three edits on each machine (a note added to or replaced, a task
# added, ticked or deleted), then all together again, every window answered
# "both". After each round, on all three machines:
# - the two files are byte for byte the same, and so is each history;
# - no conflict copy is left;
# - each day's note holds exactly the words the machines' changes leave it:
#   every word typed is there unless the same machines replaced it, and no
#   replaced word is back;
# - the tasks are as the changes leave them (a task ticked on one side and
#   deleted on another is kept, ticked: "both");
# - a conflict window opened only in a round where one item was changed on
#   two machines apart.
# Every word is a token naming its day, its machine and its count, so that
# the notes can be checked against what was typed.
# Usage: syncthree.sh <program> <recorddump> [rounds] [seed]
set -eu

program=$1
dump=$2
# SYNC_ROUNDS and SYNC_SEED, when set, stand for the two (make soak
# SOAK_SEED=s replays a run).
rounds=${SYNC_ROUNDS:-${3:-3}}
seed=${SYNC_SEED:-${4:-1}}
caption=${QUILLMERE_CAPTION:?the caption of the main window, which CTest sets}
sides="a b c"
# shellcheck source=syncpair.sh source-path=SCRIPTDIR
. "$(dirname "$0")/syncpair.sh"

echo "three machines: $rounds rounds, seed $seed"

# A failure tells what each machine shows and what its program said.
fail() {
    echo "FAIL: $*" >&2
    for machine in $sides; do
        echo "$machine's windows: $(windows_of "$machine")" >&2
        tail -n 5 "$work/app-$machine.log" >&2 2>/dev/null || true
    done
    exit 1
}

# --- drawing --------------------------------------------------------------------

random_state=$seed
# A number from 0 to $1 - 1 into $drawn.
draw() {
    random_state=$(((random_state * 1103515245 + 12345) % 2147483648))
    drawn=$(((random_state / 65536) % $1))
}

# --- what the machines' files hold ------------------------------------------------

# Side $1's notes, one a line, line breaks as spaces.
note_texts() {
    "$dump" notes "$work/$1/program/shiwu.edb" 2>/dev/null | while read -r line; do
        for byte in $line; do
            case $byte in
                0a | 0d) printf ' ' ;;
                *) printf "\\$(printf %o "0x$byte")" ;;
            esac
        done
        echo
    done
}
# The tokens of day $2 in side $1's notes, sorted, one a line.
day_tokens() {
    note_texts "$1" | grep -o "d$2[abc][0-9]*" | sort -u || true
}
# Side $1's tasks as "done name", sorted.
task_lines() {
    tasks "$1" | sort
}
json() { # python expression on the JSON read from standard input as j
    python3 -c "import json, sys; j = json.load(sys.stdin); print($1)"
}

# --- the model --------------------------------------------------------------------
# $work/model/day<d>: the tokens of day d once all met; $work/model/tasks: the
# tasks ("done name"). A round's changes are kept per group of machines that
# see each other ("live", or the letter of a machine away) in
# $work/round/<group>/day<d> and $work/round/<group>/task.<name> (0, 1 or gone).

mkdir -p "$work/model"
: >"$work/model/tasks"
for d in 0 1 2 3 4; do
    : >"$work/model/day$d"
done
away=
group_of() {
    case " $away " in
        *" $1 "*) group=$1 ;;
        *) group=live ;;
    esac
}
live_sides() {
    for peer in $sides; do
        case " $away " in *" $peer "*) ;; *) echo "$peer" ;; esac
    done
}
# The version of day $1 that group $2 sees.
day_version() {
    if [ -f "$work/round/$2/day$1" ]; then cat "$work/round/$2/day$1"; else cat "$work/model/day$1"; fi
}

# Waits until the machines of the live group hold the same files: a change
# is carried to the others before the next one is made, so that a group
# never conflicts with itself.
live_in_step() {
    first=
    for peer in $(live_sides); do
        if [ -z "$first" ]; then
            first=$peer
            continue
        fi
        cmp -s "$work/$first/program/shiwu.edb" "$work/$peer/program/shiwu.edb" \
            && cmp -s "$work/$first/program/renwu.edb" "$work/$peer/program/renwu.edb" || return 1
    done
}

# --- edits through the windows -----------------------------------------------------

serial=0
# Each window shows today, day 2 of the five (0 is two days ago); read
# through eval.
# shellcheck disable=SC2034
day_a=2 day_b=2 day_c=2
# Turns side $1's window to day $2 with "＜" and "＞".
turn_to() {
    eval "at=\$day_$1"
    while [ "$at" -lt "$2" ]; do
        click_at 248 20
        at=$((at + 1))
    done
    while [ "$at" -gt "$2" ]; do
        click_at 216 20
        at=$((at - 1))
    done
    eval "day_$1=$at"
}
# On side $1, day $2: adds a token to the note ("add") or replaces the note
# with one ("replace").
edit_note() {
    use "$1"
    group_of "$1"
    serial=$((serial + 1))
    token="d$2$1$serial"
    # A day the window shows already is turned to anew, which reads it from
    # the file: what came from another machine of the group shows by itself
    # within a moment, which this test does not wait for.
    eval "at=\$day_$1"
    if [ "$at" -eq "$2" ]; then
        turn_to "$1" $((at == 4 ? 3 : at + 1))
    fi
    turn_to "$1" "$2"
    mkdir -p "$work/round/$group"
    version=$(day_version "$2" "$group")
    click_at 178 97
    if [ "$3" = add ]; then
        xdotool key --clearmodifiers ctrl+End
        xdotool type --delay 30 " $token"
        version=$(printf '%s\n%s\n' "$version" "$token" | sed '/^$/d' | sort -u)
    else
        xdotool key --clearmodifiers ctrl+a
        xdotool type --delay 30 "$token"
        version=$token
    fi
    xdotool key --clearmodifiers Tab
    printf '%s\n' "$version" >"$work/round/$group/day$2"
    wait_for 'note_texts "$current" | grep -qw -- "$token"' 30
    [ "$(day_tokens "$1" "$2")" = "$version" ] \
        || fail "$1, day $2 after $3 $token: $(day_tokens "$1" "$2" | tr '\n' ' '), not $(echo "$version" | tr '\n' ' ')"
    wait_for live_in_step 30
    echo "  $1: $3 $token"
}
add_one_task() {
    use "$1"
    group_of "$1"
    serial=$((serial + 1))
    name="t$1$serial"
    add_task "$name"
    wait_for 'task_lines "$current" | grep -qxF -- "0 $name"' 30
    mkdir -p "$work/round/$group"
    echo 0 >"$work/round/$group/task.$name"
    wait_for live_in_step 30
    echo "  $1: add task $name"
}
# Ticks ("tick") or deletes ("delete") the first task the list shows (those
# not done): which one it was is read from the file.
change_task() {
    use "$1"
    group_of "$1"
    # The list as the file now is (the filter "not done" clicked again), for
    # the same reason.
    click_at 27 224
    before=$(task_lines "$1")
    if ! echo "$before" | grep -q '^0 '; then
        add_one_task "$1"
        return
    fi
    click_at 150 $first_task
    if [ "$2" = tick ]; then
        xdotool key --clearmodifiers space
    else
        click_at 246 349
    fi
    wait_for '[ "$(task_lines "$current")" != "$before" ]' 30
    after=$(task_lines "$1")
    changed=$(echo "$before" | grep -vxF -- "$after" | sed 's/^0 //')
    if [ "$(echo "$changed" | wc -l)" -ne 1 ] || ! echo "$before" | grep -qxF -- "0 $changed"; then
        fail "$1: $2 changed other than one task: $(echo "$before" | tr '\n' '|') -> $(echo "$after" | tr '\n' '|')"
    fi
    mkdir -p "$work/round/$group"
    if [ "$2" = tick ]; then
        echo "$after" | grep -qxF -- "1 $changed" || fail "$1: $changed was not ticked: $(echo "$after" | tr '\n' '|')"
        echo 1 >"$work/round/$group/task.$changed"
    else
        echo "$after" | grep -qxF -e "0 $changed" -e "1 $changed" && fail "$1: $changed was not deleted: $(echo "$after" | tr '\n' '|')"
        echo gone >"$work/round/$group/task.$changed"
    fi
    wait_for live_in_step 30
    echo "  $1: $2 task $changed"
}

# --- apart and together ------------------------------------------------------------

gui_of() {
    eval "gui=\$gui_$1"
}
go_away() {
    gui_of "$1"
    rest "$gui" POST /rest/system/pause >/dev/null || fail "pause $1"
    away="$away $1"
    wait_for '! rest $gui GET /rest/system/connections | grep -q "\"connected\": true"' 10
}
# Whether every daemon has everything every other has, by its own account.
all_complete() {
    for side in $sides; do
        gui_of "$side"
        [ "$(rest "$gui" GET "/rest/db/status?folder=diary" | json 'j["needTotalItems"] == 0 and j["state"] == "idle"')" = True ] \
            || return 1
        for peer in $sides; do
            [ "$peer" != "$side" ] || continue
            eval "peer_id=\$id_$peer"
            [ "$(rest "$gui" GET "/rest/db/completion?folder=diary&device=$peer_id" | json 'j["completion"] == 100')" = True ] \
                || return 1
        done
    done
}
# Whether the three machines hold the same files and histories, with no
# conflict copy.
all_same() {
    [ "$(unmerged)" -eq 0 ] || return 1
    for side in b c; do
        for file in shiwu.edb renwu.edb; do
            cmp -s "$work/a/program/$file" "$work/$side/program/$file" || return 1
        done
        [ "$(cd "$work/a/program" && ls quillmere-history-*.qmh)" = "$(cd "$work/$side/program" && ls quillmere-history-*.qmh)" ] \
            || return 1
        for history in "$work/a/program"/quillmere-history-*.qmh; do
            cmp -s "$history" "$work/$side/program/${history##*/}" || return 1
        done
    done
}
windows_of() { # every visible window of side $1's program, by title
    eval "app_pid=\$pid_$1"
    for window in $(xdotool search --all --onlyvisible --pid "$app_pid" 2>/dev/null); do
        xdotool getwindowname "$window" 2>/dev/null || true
    done | tr '\n' '|'
}
# Brings every machine back and answers every window until all is in step:
# a conflict window with "both", "已合并" with Enter. $asked counts the
# conflict windows.
come_together() {
    for side in $away; do
        gui_of "$side"
        rest "$gui" POST /rest/system/resume >/dev/null || fail "resume $side"
    done
    away=
    for side in $sides; do
        wait_for "connected_all $side" 30
    done
    asked=0
    answered=
    tries=0
    until all_same && ! boxes_open "两台电脑上的改动不同" && ! boxes_open "已合并" && all_complete && all_same; do
        tries=$((tries + 1))
        [ $((tries % 4)) -ne 0 ] || rescan
        [ $tries -le 180 ] || fail "not in step within 90 s (asked $asked): $(ls "$work/a/program" "$work/b/program" "$work/c/program" | tr '\n' ' ') windows: a $(windows_of a) b $(windows_of b) c $(windows_of c)"
        for side in $sides; do
            eval "app_pid=\$pid_$side"
            if find_window "两台电脑上的改动不同"; then
                case " $answered " in
                    *" $found "*) ;;
                    *) answered="$answered $found" asked=$((asked + 1)) ;;
                esac
                activate "$found"
                choose alt+b
            elif find_window "已合并"; then
                focus_window "$found"
                xdotool key --clearmodifiers Return
            fi
        done
        sleep 0.5
    done
}

# What the round's changes leave, into the model: an item changed by one
# group takes that group's version; changed by several to different
# versions, it is a real conflict, answered "both": a note keeps every
# group's words, a task ticked on one side and deleted on another stays,
# ticked. $conflicts counts the real conflicts.
fold_round() {
    conflicts=0
    for d in 0 1 2 3 4; do
        groups=$(ls "$work/round"/*/"day$d" 2>/dev/null | wc -l)
        [ "$groups" -gt 0 ] || continue
        [ "$groups" -eq 1 ] || conflicts=$((conflicts + 1))
        cat "$work/round"/*/"day$d" | sort -u >"$work/model/day$d"
    done
    for name in $( (sed 's/^. //' "$work/model/tasks"; ls "$work/round"/* 2>/dev/null | sed -n 's/^task\.//p') | sort -u); do
        versions=$(cat "$work/round"/*/"task.$name" 2>/dev/null | sort -u)
        [ -n "$versions" ] || continue
        grep -v " $name\$" "$work/model/tasks" >"$work/model/tasks.new" || true
        case $versions in
            gone) ;;
            0 | 1) echo "$versions $name" >>"$work/model/tasks.new" ;;
            *)
                conflicts=$((conflicts + 1))
                echo "1 $name" >>"$work/model/tasks.new"
                ;;
        esac
        sort "$work/model/tasks.new" >"$work/model/tasks"
    done
    rm -rf "$work/round"
}
check_round() { # what
    for d in 0 1 2 3 4; do
        got=$(day_tokens a $d)
        [ "$got" = "$(cat "$work/model/day$d")" ] \
            || fail "$1: day $d holds $(echo "$got" | tr '\n' ' '), not $(tr '\n' ' ' <"$work/model/day$d"): $(note_texts a | tr '\n' '|')"
    done
    # A note holds the words of one day only.
    mixed=$(note_texts a | while read -r text; do
        [ "$(echo "$text" | grep -o 'd[0-4]' | sort -u | wc -l)" -le 1 ] || echo "$text"
    done)
    [ -z "$mixed" ] || fail "$1: a note of two days: $mixed"
    [ "$(task_lines a)" = "$(cat "$work/model/tasks")" ] \
        || fail "$1: the tasks are $(task_lines a | tr '\n' '|'), not $(tr '\n' '|' <"$work/model/tasks")"
    if [ "$conflicts" -eq 0 ] && [ "$asked" -gt 0 ]; then
        fail "$1: $asked conflict windows, though no item was changed on two machines apart"
    fi
    if [ "$conflicts" -gt 0 ] && [ "$asked" -eq 0 ]; then
        fail "$1: $conflicts real conflicts, and no window asked"
    fi
    for side in $sides; do
        histories=$(ls "$work/$side/program"/quillmere-history-*.qmh | wc -l)
        [ "$histories" -eq 3 ] || fail "$1: $histories histories on $side"
    done
    echo "PASS: $1: the same files and histories on all three, no copy left, every word where it belongs ($conflicts real conflicts, $asked windows)"
}

start_side a 20
start_side b 660
start_side c 340

# Three days with notes and a task, on all three.
for d in 1 2 3; do
    edit_note a $d add
done
add_one_task a
come_together
fold_round
check_round "the start"

# All three apart: A replaces the three days, B and C one of them, C ticks
# the task.
go_away a
go_away b
for d in 1 2 3; do
    edit_note a $d replace
done
edit_note b 2 replace
edit_note c 2 replace
change_task c tick
come_together
fold_round
check_round "A replaced three days, B and C one of them, C ticked a task"

round=0
while [ $round -lt "$rounds" ]; do
    round=$((round + 1))
    draw 3
    picked=$(echo $sides | cut -d' ' -f$((drawn + 1)))
    draw 2
    if [ "$drawn" -eq 0 ]; then
        go_away "$picked"
    else
        # Two away, all but the one picked: all three apart.
        for side in $sides; do
            [ "$side" = "$picked" ] || go_away "$side"
        done
    fi
    echo "round $round: away$away"
    # Not $side, which the helpers use.
    for machine in $sides; do
        draw 3
        edits=$((drawn + 1))
        while [ $edits -gt 0 ]; do
            edits=$((edits - 1))
            draw 5
            d=$drawn
            draw 10
            case $drawn in
                0 | 1 | 2 | 3)
                    # A long note is replaced: "both" must fit in a note.
                    if [ "$(note_texts "$machine" | grep "d$d" | wc -c)" -gt 60 ]; then
                        edit_note "$machine" "$d" replace
                    else
                        edit_note "$machine" "$d" add
                    fi
                    ;;
                4 | 5) edit_note "$machine" "$d" replace ;;
                6 | 7) add_one_task "$machine" ;;
                8) change_task "$machine" tick ;;
                9) change_task "$machine" delete ;;
            esac
        done
    done
    come_together
    fold_round
    check_round "round $round (seed $seed)"
done

for side in $sides; do
    eval "app_pid=\$pid_$side"
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null || true
done
app_pid=
for pid in $st_pids; do
    kill "$pid"
    wait "$pid" 2>/dev/null || true
done
echo "PASS: three machines, $rounds rounds of seed $seed"
