#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Builds the Debian package the Debian way (debian/, debhelper,
# dpkg-buildpackage -us -uc) from a copy of the tree in OUTDIR, so that
# nothing is written beside the repository or into it: the source package
# (.dsc, the orig tarball made from the tree, the Debian changes), the .deb,
# .buildinfo and .changes land in OUTDIR (default build/package), and the
# path of the .deb is printed last. The version is the project() line's;
# debian/changelog is made from CHANGELOG.md. The builder is the package's
# maintainer: DEBFULLNAME and DEBEMAIL, as dch takes them, else git's
# user.name and user.email, else the last commit's author. JOBS (default 2)
# compile at once, niced.
# Usage: scripts/package.sh [OUTDIR]
set -eu

source=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$source/build/package}
jobs=${JOBS:-2}
mkdir -p "$out"
out=$(cd "$out" && pwd)

# Whoever builds the package maintains it; no address of the project's own
# exists to put there.
# A clean clone (CI) may know no user: then the author of the commit built.
name=${DEBFULLNAME:-$(git -C "$source" config user.name 2>/dev/null \
    || git -C "$source" log -1 --format=%an 2>/dev/null || true)}
mail=${DEBEMAIL:-$(git -C "$source" config user.email 2>/dev/null \
    || git -C "$source" log -1 --format=%ae 2>/dev/null || true)}
case $mail in
    *'<'*'>'*) maintainer=$mail ;;
    *@*.*) maintainer="${name:-$(id -un)} <$mail>" ;;
    *) echo "$0: who builds the package? Set DEBFULLNAME and DEBEMAIL (or git's user.name and user.email)" >&2
       exit 1 ;;
esac
export QUILLMERE_MAINTAINER="$maintainer"

# The files of the tree as they are now, committed or not, without what git
# ignores (the builds); outside a checkout, everything but build/.
copy_tree() {
    mkdir -p "$1"
    if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        (cd "$source" && git ls-files -z --cached --others --exclude-standard \
            | xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done; true' sh \
            | tar --null -T - -cf -) | tar -xf - -C "$1"
    else
        (cd "$source" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$1"
    fi
}
work="$out/.stage"
rm -rf "$work"
copy_tree "$work/tree"
python3 "$source/scripts/debian-changelog.py" "$source" >"$work/changelog"
full=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
upstream=${full%-*}
stage="$out/quillmere-$upstream"

# The upstream source is the tree without debian/; the package's own files
# come on top of it, with the builder as maintainer.
rm -rf "$out"/quillmere-[0-9]* "$out"/quillmere_* "$out"/quillmere-dbgsym_*
mv "$work/tree" "$stage"
rm -rf "$stage/debian"
(cd "$out" && tar --sort=name --owner=0 --group=0 --numeric-owner -czf "quillmere_$upstream.orig.tar.gz" \
    "quillmere-$upstream")
copy_tree "$work/tree"
mv "$work/tree/debian" "$stage/debian"
mv "$work/changelog" "$stage/debian/changelog"
rm -rf "$work"
sed -i "s|^Maintainer: .*|Maintainer: $maintainer|" "$stage/debian/control"

(cd "$stage" && nice dpkg-buildpackage -us -uc -j"$jobs") >"$out/build.log" 2>&1 \
    || { tail -n 40 "$out/build.log" >&2; echo "$0: dpkg-buildpackage failed; all of it in $out/build.log" >&2; exit 1; }

deb=$(ls "$out"/quillmere_*.deb)
[ "$(echo "$deb" | wc -l)" -eq 1 ] || { echo "$0: not one package in $out: $deb" >&2; exit 1; }
echo "$deb"
