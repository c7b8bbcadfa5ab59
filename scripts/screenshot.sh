#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Usage: scripts/screenshot.sh [--scale N] [--dark] [--search] <program> <out.png>
# Runs the program from a temporary copy of its folder on a private Xvfb
# display, grabs its main window (captioned "Quillmere" and the version) and
# ends it with Esc.
#   --scale N  a screen of N times the usual pixel density (Xft.dpi 96 x N),
#              as a high-DPI desktop sets it; the picture is N times larger
#   --dark     a desktop whose theme is dark (the KDE colour scheme that Qt
#              reads by itself from kdeglobals)
#   --search   notes typed on three days, then Ctrl+F and a word: the search
#              window "查找事务" beside the main window, grabbed with it
set -eu

scale=1
dark=
search=
while [ $# -gt 0 ]; do
    case $1 in
        --scale) scale=$2; shift 2 ;;
        --dark) dark=1; shift ;;
        --search) search=1; shift ;;
        --) shift; break ;;
        -*) echo "$0: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
done
if [ $# -ne 2 ]; then
    echo "usage: $0 [--scale N] [--dark] [--search] <program> <out.png>" >&2
    exit 2
fi
program=$1
out=$2
for tool in Xvfb xdotool xrdb import xmodmap iconv; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$0: $tool is missing" >&2; exit 1; }
done

# shellcheck source=../tests/app/xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/../tests/app/xsession.sh"
# A script's errors, not a test's failures.
fail() {
    echo "$0: $*" >&2
    exit 1
}

start_xvfb "$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * s, 768 * s }')"
# Qt takes the screen's scale from the desktop's font resolution.
echo "Xft.dpi: $(awk -v s="$scale" 'BEGIN { printf "%d", 96 * s }')" | xrdb -merge

unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE
if [ -n "$dark" ]; then
    mkdir -p "$work/config"
    cat >"$work/config/kdeglobals" <<'EOF'
[Colors:Window]
BackgroundNormal=42,46,50
ForegroundNormal=252,252,252
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
[Colors:View]
BackgroundNormal=27,30,32
ForegroundNormal=252,252,252
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=252,252,252
EOF
    export XDG_CONFIG_HOME="$work/config" XDG_CURRENT_DESKTOP=KDE KDE_SESSION_VERSION=5
fi

# The program keeps its records beside itself: run a copy, never the original.
mkdir "$work/program"
cp "$program" "$work/program/"
(cd "$work" && exec env QT_QPA_PLATFORM=xcb "$work/program/$(basename "$program")") &
app_pid=$!

wait_window "Quillmere $("$program" --version | cut -d " " -f 2)" 20
window=$found
sleep 1   # let it paint
mkdir -p "$(dirname "$out")"
if [ -z "$search" ]; then
    import -window "$window" "$out"
else
    notes="9:30 上午开会，写周报|周报交给经理|买菜做饭"
    # Code points of a text, in hex.
    code_points() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-32LE | od -An -v -tx4; }
    # Every character past ASCII gets a key of its own.
    wide=
    for code in $(code_points "$notes" | tr -s ' ' '\n' | sort -u); do
        [ $((0x$code)) -lt 128 ] || wide="$wide U$(printf '%04X' $((0x$code)))"
    done
    bind_keysyms $wide
    type_text() {
        for code in $(code_points "$1"); do
            if [ $((0x$code)) -lt 128 ]; then
                xdotool type --delay 30 "$(printf "\\$(printf '%03o' $((0x$code)))")"
            else
                xdotool key --clearmodifiers "U$(printf '%04X' $((0x$code)))"
            fi
        done
        sleep 0.3
    }
    focus_window "$window"
    # Today, yesterday and the day before, each with "＜" from the one before.
    echo "$notes" | tr '|' '\n' | {
        first=1
        while IFS= read -r note; do
            [ -n "$first" ] || click_at 216 20
            first=
            click_at 150 90
            type_text "$note"
        done
    }
    xdotool key --clearmodifiers ctrl+f
    wait_window "查找事务" 10
    focus_window "$found"
    type_text "周报"
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    left=$X top=$Y height=$HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$found")"
    import -window root -crop "$((X + WIDTH - left))x${height}+${left}+${top}" +repage "$out"
fi

focus_window "$window"
xdotool key --clearmodifiers Escape
wait_exit Esc
echo "$out"
