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
caption=${QUILLMERE_CAPTION:?the caption of the main window, which CTest sets}
command -v syncthing >/dev/null || { echo "SKIP: syncthing is not installed"; exit 77; }
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb 1280x768

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- the two machines ----------------------------------------------------------

for side in a b; do
    mkdir -p "$work/$side/home" "$work/$side/program/.stfolder"
    ln "$program" "$work/$side/program/quillmere" 2>/dev/null || cp "$program" "$work/$side/program/quillmere"
    # What the README tells users to write: only the two files, the
    # conflict copies Syncthing makes of them and the computers' histories
    # travel; the program, its journals, the identity, temporary copies,
    # kept copies and daily backups stay.
    printf '%s\n' '!/shiwu.edb' '!/renwu.edb' '!/shiwu.sync-conflict-*.edb' '!/renwu.sync-conflict-*.edb' \
        '!/quillmere-history-*.qmh' '*' >"$work/$side/program/.stignore"
    syncthing generate --home="$work/$side/home" --no-default-folder --skip-port-probing \
        >"$work/$side/generate.log" 2>&1 || fail "syncthing generate: $(cat "$work/$side/generate.log")"
done
id_a=$(sed -n 's/.*Device ID: *//p' "$work/a/generate.log")
id_b=$(sed -n 's/.*Device ID: *//p' "$work/b/generate.log")
[ -n "$id_a" ] && [ -n "$id_b" ] || fail "no device IDs"
listen_a=$(free_port) listen_b=$(free_port) gui_a=$(free_port) gui_b=$(free_port)
key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')

write_config() { # side listen gui
    cat >"$work/$1/home/config.xml" <<XML
<configuration version="36">
    <folder id="diary" label="diary" path="$work/$1/program" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
        <device id="$id_a"></device>
        <device id="$id_b"></device>
        <minDiskFree unit="%">0</minDiskFree>
        <maxConflicts>10</maxConflicts>
    </folder>
    <device id="$id_a" name="a" compression="metadata"><address>tcp://127.0.0.1:$listen_a</address></device>
    <device id="$id_b" name="b" compression="metadata"><address>tcp://127.0.0.1:$listen_b</address></device>
    <gui enabled="true" tls="false"><address>127.0.0.1:$3</address><apikey>$key</apikey></gui>
    <options>
        <listenAddress>tcp://127.0.0.1:$2</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <urAccepted>-1</urAccepted>
        <crashReportingEnabled>false</crashReportingEnabled>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <startBrowser>false</startBrowser>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
        <reconnectionIntervalS>1</reconnectionIntervalS>
    </options>
</configuration>
XML
}
write_config a "$listen_a" "$gui_a"
write_config b "$listen_b" "$gui_b"

# Nothing may leave this machine: every address is 127.0.0.1, every way out
# is off, and a hand-written folder keeps Syncthing's own ten conflict copies.
check_config() {
    c="$work/$1/home/config.xml"
    addresses=$(sed -n 's:.*<\(address\|listenAddress\)>\([^<]*\)<.*:\2:p' "$c")
    [ "$(echo "$addresses" | wc -l)" -eq 4 ] || fail "$c: $(echo "$addresses" | wc -l) addresses, not 4"
    for address in $addresses; do
        case $address in
            127.0.0.1:* | tcp://127.0.0.1:*) ;;
            *) fail "$c: the address $address is not on 127.0.0.1" ;;
        esac
    done
    for setting in globalAnnounceEnabled:false localAnnounceEnabled:false relaysEnabled:false natEnabled:false \
        stunKeepaliveStartS:0 urAccepted:-1 crashReportingEnabled:false autoUpgradeIntervalH:0 \
        startBrowser:false maxConflicts:10; do
        grep -q "<${setting%%:*}>${setting#*:}</${setting%%:*}>" "$c" || fail "$c: ${setting%%:*} is not ${setting#*:}"
    done
}
check_config a
check_config b

st_pids=
for side in a b; do
    STNOUPGRADE=1 STNODEFAULTFOLDER=1 syncthing serve --home="$work/$side/home" --no-browser --no-restart \
        >"$work/$side/syncthing.log" 2>&1 &
    st_pids="$st_pids $!"
    side_pids="$side_pids $!"
done

rest() { # gui method path
    curl -sf -X "$2" -H "X-API-Key: $key" "http://127.0.0.1:$1$3"
}

# Waits up to $2 seconds for the shell condition $1.
wait_for() {
    wf_tries=0
    until eval "$1"; do
        wf_tries=$((wf_tries + 1))
        [ $wf_tries -le $(($2 * 10)) ] || fail "not within $2 s: $1"
        sleep 0.1
    done
}
wait_for 'rest $gui_a GET /rest/system/connections 2>/dev/null | grep -q "\"connected\": true"' 30
wait_for 'rest $gui_b GET /rest/system/connections 2>/dev/null | grep -q "\"connected\": true"' 30

# --- the two programs ------------------------------------------------------------

pid_a= pid_b= win_a= win_b=
start_side() { # side x
    (cd "$work/$1/program" && exec env QT_QPA_PLATFORM=xcb ./quillmere) >>"$work/app-$1.log" 2>&1 &
    app_pid=$!
    side_pids="$side_pids $app_pid"
    wait_window "$caption" 30
    xdotool windowmove "$found" "$2" 40
    eval "pid_$1=$app_pid win_$1=$found"
}
# Gives window $1 the keyboard focus and waits until the X server says it
# has it: keys sent before then could go to the window before it.
activate() {
    wanted=$1
    focus_window "$wanted"
    wait_for '[ "$(xdotool getwindowfocus 2>/dev/null)" = "$wanted" ]' 5
}
# Makes side $1 the one the next keys and clicks go to.
use() {
    current=$1
    eval "app_pid=\$pid_$1 window=\$win_$1"
    xdotool windowraise "$window"
    activate "$window"
}
type_note() { # text: at the end of the day's note, then the focus leaves the box, which stores it
    click_at 178 97
    xdotool key --clearmodifiers ctrl+End
    xdotool type --delay 30 "$1"
    xdotool key --clearmodifiers Tab
    typed=$1
    wait_for 'notes "$current" | grep -qF -- "$typed"' 10
}
# The notes of side $1 as text, one a line, read by the tests' strict reader
# (none while the file is caught between two states); record $2 of them.
notes() {
    "$dump" notes "$work/$1/program/shiwu.edb" 2>/dev/null | while read -r line; do
        for byte in $line; do printf "\\$(printf %o "0x$byte")"; done
        echo
    done
}
note() {
    notes "$1" | sed -n "$2p"
}
boxes_open() { # title: a window of that title open on either side
    for side in a b; do
        eval "app_pid=\$pid_$side"
        find_window "$1" && return 0
    done
    return 1
}
# Syncthing puts off a pull for a minute when it meets a file changed since
# its last scan (the program writes the merge just then): a scan asked for
# now lets it go on.
rescan() {
    rest "$gui_a" POST "/rest/db/scan?folder=diary" >/dev/null || true
    rest "$gui_b" POST "/rest/db/scan?folder=diary" >/dev/null || true
}
unmerged() {
    ls "$work/a/program" "$work/b/program" | grep -c 'sync-conflict-.*\.edb$' || true
}

# Makes the choice of the keys $1 in the conflict window that has the
# focus and confirms it with Ctrl+Enter at once, as a quick hand does.
choose() {
    xdotool key --clearmodifiers $1 ctrl+Return
}
# Answers whatever either program asks until both machines hold the same
# two files and no conflict copy is left unmerged: every conflict window
# with $1 (the keys of a choice, then Ctrl+Enter), every "已合并" with Enter.
# At least $2 conflict windows must have been shown; $asked counts them.
settle() {
    asked=0
    answered=
    tries=0
    until cmp -s "$work/a/program/shiwu.edb" "$work/b/program/shiwu.edb" \
        && cmp -s "$work/a/program/renwu.edb" "$work/b/program/renwu.edb" && [ "$(unmerged)" -eq 0 ] \
        && [ $asked -ge "$2" ] && ! boxes_open "两台电脑上的改动不同" && ! boxes_open "已合并"; do
        tries=$((tries + 1))
        [ $((tries % 4)) -ne 0 ] || rescan
        [ $tries -le 120 ] || fail "not settled within 60 s (asked $asked): $(ls "$work/a/program" "$work/b/program" | tr '\n' ' ')"
        for side in a b; do
            eval "app_pid=\$pid_$side"
            [ -n "$app_pid" ] || continue
            if find_window "两台电脑上的改动不同"; then
                case " $answered " in
                    *" $found "*) ;;
                    *) answered="$answered $found" asked=$((asked + 1)) ;;
                esac
                activate "$found"
                choose "$1"
            elif find_window "已合并"; then
                focus_window "$found"
                xdotool key --clearmodifiers Return
            fi
        done
        sleep 0.5
    done
}
pause() {
    rest "$gui_a" POST /rest/system/pause >/dev/null || fail "pause"
    wait_for '! rest $gui_b GET /rest/system/connections | grep -q "\"connected\": true"' 10
}
resume() {
    rest "$gui_a" POST /rest/system/resume >/dev/null || fail "resume"
}
# The tasks of side $1, one a line: 1 or 0 (done), a space, the name.
tasks() {
    "$dump" tasks "$work/$1/program/renwu.edb" 2>/dev/null | while read -r done line; do
        printf '%s ' "$done"
        for byte in $line; do printf "\\$(printf %o "0x$byte")"; done
        echo
    done
}
add_task() { # name, through 添加 and the task name window
    click_at 102 349
    wait_window "新增任务" 10
    xdotool type --delay 30 "$1"
    xdotool mousemove --window "$found" 121 67 click 1
    waited=0
    while find_window "新增任务"; do
        waited=$((waited + 1))
        [ $waited -le 50 ] || fail "the task name window stayed open"
        sleep 0.1
    done
}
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
# The first line of the task list, selected by a click on its name.
first_task=168

start_side a 20
start_side b 660

# A note typed on A shows on B while B runs: typed on at its end, B stores
# what its window shows.
use a
type_note "from-a"
wait_for '[ "$(note b 1)" = "from-a" ]' 10
# B shows what arrived within 2 s; what B then stores tells whether it did.
sleep 2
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
sleep 2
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
settle "alt+b" 1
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
