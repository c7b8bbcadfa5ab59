#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Renders the program's icon, resources/quillmere.svg (a day page with ruled
# lines and a ticked box), into the PNG sizes that the program carries: 64
# pixels for the title bar, 256 for task bars and docks on high-DPI screens;
# and 16, 32, 48 and 128 for the hicolor theme that a system install fills.
# Needs rsvg-convert (Debian package librsvg2-bin).
# Usage: scripts/make-icon.sh
set -eu
resources="$(dirname "$0")/../resources"
command -v rsvg-convert >/dev/null 2>&1 || { echo "$0: rsvg-convert is missing (apt-get install librsvg2-bin)" >&2; exit 1; }
rsvg-convert -w 64 -h 64 "$resources/quillmere.svg" -o "$resources/quillmere.png"
rsvg-convert -w 256 -h 256 "$resources/quillmere.svg" -o "$resources/quillmere-256.png"
for size in 16 32 48 128; do
    rsvg-convert -w $size -h $size "$resources/quillmere.svg" -o "$resources/quillmere-$size.png"
done
