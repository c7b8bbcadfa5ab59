#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# The program heard through a real screen reader's bus and driven from the
# keys alone: a private Xvfb display with Openbox, a D-Bus session bus of its
# own and the AT-SPI bus it starts, then screenreader.py reads the windows
# with pyatspi while xdotool presses the keys.
# Usage: screenreader.sh <program>
set -eu

program=$1
caption=${QUILLMERE_CAPTION:?the caption of the main window, which CTest sets}
# shellcheck source=../app/xsession.sh
. "$(dirname "$0")/../app/xsession.sh"
launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-daemon openbox xdotool; do
    command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -x "$launcher" ] || fail "no $launcher: at-spi2-core is not installed (scripts/install-deps.sh installs it)"
# The system's Python, where Debian's pyatspi is.
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "no pyatspi: python3-pyatspi is not installed"

start_xvfb 1024x768
: >"$work/bus"
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
side_pids="$!"
tries=0
until [ "$(wc -l <"$work/bus")" -ge 1 ]; do
    tries=$((tries + 1))
    [ $tries -le 100 ] || fail "the D-Bus session bus did not start within 10 s: $(cat "$work/dbus.log")"
    sleep 0.1
done
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS
# The AT-SPI bus, its own D-Bus daemon and the registry: started here, so
# that they are this script's to stop (the registry and the bus's daemon are
# the launcher's children and grandchildren).
"$launcher" --launch-immediately >"$work/atspi.log" 2>&1 &
atspi_pid=$!
openbox >"$work/openbox.log" 2>&1 &
side_pids="$side_pids $!"
atspi_stop() {
    for child in $(pgrep -P "$atspi_pid" 2>/dev/null); do
        for grandchild in $(pgrep -P "$child" 2>/dev/null); do
            kill "$grandchild" 2>/dev/null || true
        done
        kill "$child" 2>/dev/null || true
    done
    kill "$atspi_pid" 2>/dev/null || true
    xs_cleanup
}
trap atspi_stop EXIT

export ASAN_OPTIONS=detect_leaks=0
/usr/bin/python3 "$(dirname "$0")/screenreader.py" "$program" "$work" "$caption" \
    || { cat "$work"/app-*.log >&2 2>/dev/null; exit 1; }
