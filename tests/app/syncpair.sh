#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Two machines for the scripts that run the program on both: two real
# Syncthing daemons on 127.0.0.1 keeping two data folders in step, the
# .stignore lines of the README, a private Xvfb display, and the helpers that
# drive the two windows and read the two machines' files. Sourced as
#   . "$(dirname "$0")/syncpair.sh"
# with $program, $dump and $caption set; it ends with both daemons connected
# and no program running yet (start_side starts one). Every process started
# is stopped by its PID. With sides="a b c" set before, three machines, each
# sharing the folder with both others.

command -v syncthing >/dev/null || { echo "SKIP: syncthing is not installed"; exit 77; }
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"
start_xvfb 1280x768
sides=${sides:-a b}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- the two machines ----------------------------------------------------------

for side in $sides; do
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
for side in $sides; do
    id=$(sed -n 's/.*Device ID: *//p' "$work/$side/generate.log")
    [ -n "$id" ] || fail "no device ID for $side"
    eval "id_$side=\$id listen_$side=\$(free_port) gui_$side=\$(free_port)"
done
key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')

write_config() { # side listen gui
    folder_devices= devices=
    for peer in $sides; do
        eval "peer_id=\$id_$peer peer_listen=\$listen_$peer"
        folder_devices="$folder_devices        <device id=\"$peer_id\"></device>
"
        devices="$devices    <device id=\"$peer_id\" name=\"$peer\" compression=\"metadata\"><address>tcp://127.0.0.1:$peer_listen</address></device>
"
    done
    cat >"$work/$1/home/config.xml" <<XML
<configuration version="36">
    <folder id="diary" label="diary" path="$work/$1/program" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
$folder_devices        <minDiskFree unit="%">0</minDiskFree>
        <maxConflicts>10</maxConflicts>
    </folder>
$devices    <gui enabled="true" tls="false"><address>127.0.0.1:$3</address><apikey>$key</apikey></gui>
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
for side in $sides; do
    eval "write_config $side \"\$listen_$side\" \"\$gui_$side\""
done

# Nothing may leave this machine: every address is 127.0.0.1, every way out
# is off, and a hand-written folder keeps Syncthing's own ten conflict copies.
check_config() {
    c="$work/$1/home/config.xml"
    addresses=$(sed -n 's:.*<\(address\|listenAddress\)>\([^<]*\)<.*:\2:p' "$c")
    # Each machine's, its own listening one and its GUI's.
    expected=$(($(echo $sides | wc -w) + 2))
    [ "$(echo "$addresses" | wc -l)" -eq $expected ] || fail "$c: $(echo "$addresses" | wc -l) addresses, not $expected"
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
for side in $sides; do
    check_config $side
done

st_pids=
for side in $sides; do
    STNOUPGRADE=1 STNODEFAULTFOLDER=1 syncthing serve --home="$work/$side/home" --no-browser --no-restart \
        >"$work/$side/syncthing.log" 2>&1 &
    st_pids="$st_pids $!"
    side_pids="$side_pids $!"
done

rest() { # gui method path
    curl -sf -X "$2" -H "X-API-Key: $key" "http://127.0.0.1:$1$3"
}

# Whether side $1 is connected to every other machine.
connected_all() {
    [ "$(rest "$(eval echo "\$gui_$1")" GET /rest/system/connections 2>/dev/null | grep -c '"connected": true')" \
        -ge $(($(echo $sides | wc -w) - 1)) ]
}
for side in $sides; do
    wait_for "connected_all $side" 30
done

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
boxes_open() { # title: a window of that title open on any side
    for side in $sides; do
        eval "app_pid=\$pid_$side"
        find_window "$1" && return 0
    done
    return 1
}
# Syncthing puts off a pull for a minute when it meets a file changed since
# its last scan (the program writes the merge just then): a scan asked for
# now lets it go on.
rescan() {
    for side in $sides; do
        rest "$(eval echo "\$gui_$side")" POST "/rest/db/scan?folder=diary" >/dev/null || true
    done
}
unmerged() {
    for side in $sides; do
        ls "$work/$side/program"
    done | grep -c 'sync-conflict-.*\.edb$' || true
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
# Whether both daemons are done with the folder as they know it: each has
# scanned and pulled everything (idle, nothing needed) and reports the other
# device as holding all of it (completion 100, no byte or delete needed).
in_step() {
    for st_side in "$gui_a $id_b" "$gui_b $id_a"; do
        set -- $st_side
        rest "$1" GET "/rest/db/status?folder=diary" >"$work/st-status" 2>/dev/null || return 1
        grep -q '"state": *"idle"' "$work/st-status" \
            && grep -Eq '"needTotalItems": *0([^0-9.]|$)' "$work/st-status" || return 1
        rest "$1" GET "/rest/db/completion?folder=diary&device=$2" >"$work/st-completion" 2>/dev/null || return 1
        grep -Eq '"completion": *100([^0-9.]|$)' "$work/st-completion" \
            && grep -Eq '"needBytes": *0([^0-9.]|$)' "$work/st-completion" \
            && grep -Eq '"needDeletes": *0([^0-9.]|$)' "$work/st-completion" || return 1
    done
}
# Waits until Syncthing itself says both machines hold the same folder, so
# that a pause cannot cut off a change still travelling (the histories
# travel after the files they describe).
wait_synced() {
    rescan
    wait_for in_step 30
}
# Whether the program of side $1 has open the notes file that is in its
# folder now, not one renamed over since: it opens the new one when it looks
# at the folder's change, in the handler that shows the new file's note.
reads_current_notes() {
    rc_file=$(stat -c %d:%i "$work/$1/program/shiwu.edb" 2>/dev/null) || return 1
    eval "rc_pid=\$pid_$1"
    for rc_fd in /proc/"$rc_pid"/fd/*; do
        [ "$(stat -L -c %d:%i "$rc_fd" 2>/dev/null)" = "$rc_file" ] && return 0
    done
    return 1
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
# The first line of the task list, selected by a click on its name.
first_task=168
