#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Builds the Debian package the Debian way (debian/, debhelper,
# dpkg-buildpackage -us -uc -b) from a copy of the tree in OUTDIR, so that
# nothing is written beside the repository or into it: the .deb, .buildinfo
# and .changes land in OUTDIR (default build/package), and the path of the
# .deb is printed last. The version is the project() line's; debian/changelog
# is made from CHANGELOG.md. JOBS (default 2) compile at once, niced.
# Usage: scripts/package.sh [OUTDIR]
set -eu

source=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source/build/package}
jobs=${JOBS:-2}
mkdir -p "$out"
out=$(cd "$out" && pwd)

version=$(sed -n 's/^project(quillmere VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
[ -n "$version" ] || { echo "$0: no project(quillmere VERSION ...) in CMakeLists.txt" >&2; exit 1; }
stage="$out/quillmere-$version"

# The files of the tree as they are now, committed or not, without what git
# ignores (the builds); outside a checkout, everything but build/.
rm -rf "$stage"
mkdir -p "$stage"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$source" && git ls-files -z --cached --others --exclude-standard \
        | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done; true' sh \
        | tar --null -T - -cf -) | tar -xf - -C "$stage"
else
    (cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$stage"
fi
python3 "$source/scripts/debian-changelog.py" "$source" >"$stage/debian/changelog"

rm -f "$out"/quillmere_*.deb "$out"/quillmere_*.changes "$out"/quillmere_*.buildinfo \
    "$out"/quillmere-dbgsym_*.deb
(cd "$stage" && nice dpkg-buildpackage -us -uc -b -j"$jobs") >"$out/build.log" 2>&1 \
    || { tail -n 40 "$out/build.log" >&2; echo "$0: dpkg-buildpackage failed; all of it in $out/build.log" >&2; exit 1; }

deb=$(ls "$out"/quillmere_*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || { echo "$0: not one package in $out: $deb" >&2; exit 1; }
echo "$deb"
