#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Usage: scripts/screenshot.sh [--scale N] [--dark] [--search] <program> <out.png>
# Runs the program from a temporary copy of its folder on a private Xvfb
# display, grabs its window "Quillmere 1.1" and ends it with Esc.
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

work=$(mktemp -d)
xvfb_pid=
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display: no lock file and no socket.
display=99
while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
done
size=$(awk -v s="$scale" 'BEGIN { printf "%dx%d", 1024 * s, 768 * s }')
Xvfb ":$display" -screen 0 "${size}x24" -noreset -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
tries=0
until xdotool getmouselocation >/dev/null 2>&1; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "$0: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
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
(cd "$work" && QT_QPA_PLATFORM=xcb "$work/program/$(basename "$program")") &
app_pid=$!

window=
tries=0
while [ -z "$window" ]; do
    tries=$((tries + 1))
    [ $tries -le 200 ] || { echo "$0: no window \"Quillmere 1.1\" appeared" >&2; exit 1; }
    sleep 0.1
    window=$(xdotool search --name '^Quillmere 1\.1$' 2>/dev/null | head -n 1) || true
done
sleep 1   # let it paint
mkdir -p "$(dirname "$out")"
if [ -z "$search" ]; then
    import -window "$window" "$out"
else
    notes="9:30 上午开会，写周报|周报交给经理|买菜做饭"
    # Code points of a text, in hex.
    code_points() { printf '%s' "$1" | iconv -f UTF-8 -t UTF-32LE | od -An -v -tx4; }
    # xdotool drops CJK characters when it has to bind them itself while the
    # program is busy: each gets a spare keycode of its own first.
    set -- $(xmodmap -pke | awk 'NF == 3 { print $2 }')
    for code in $(code_points "$notes" | tr -s ' ' '\n' | sort -u); do
        [ $((0x$code)) -ge 128 ] || continue
        [ $# -gt 0 ] || { echo "$0: too few spare keycodes" >&2; exit 1; }
        xmodmap -e "keycode $1 = U$(printf '%04X' $((0x$code)))"
        shift
    done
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
    click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
    xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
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
    found=
    tries=0
    while [ -z "$found" ]; do
        tries=$((tries + 1))
        [ $tries -le 100 ] || { echo "$0: no window \"查找事务\" appeared" >&2; exit 1; }
        sleep 0.1
        found=$(xdotool search --name '^查找事务$' 2>/dev/null | head -n 1) || true
    done
    xdotool windowfocus --sync "$found" 2>/dev/null || xdotool windowfocus "$found"
    type_text "周报"
    sleep 1
    eval "$(xdotool getwindowgeometry --shell "$window")"
    left=$X top=$Y height=$HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$found")"
    import -window root -crop "$((X + WIDTH - left))x${height}+${left}+${top}" +repage "$out"
fi

xdotool windowfocus --sync "$window" 2>/dev/null || xdotool windowfocus "$window"
xdotool key --clearmodifiers Escape
tries=0
while kill -0 "$app_pid" 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || { echo "$0: the program did not end on Esc" >&2; exit 1; }
    sleep 0.1
done
wait "$app_pid" || { echo "$0: the program ended with an error" >&2; exit 1; }
app_pid=
echo "$out"
