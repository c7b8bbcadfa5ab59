#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# The Debian package as a user gets it: built by scripts/package.sh into
# build/package (apart from the test build) with its source package, both
# checked by lintian, the metadata by appstreamcli and desktop-file-validate,
# then unpacked into a temporary root (never into
# this machine's /usr) and run from there with a fresh home: --version,
# --help, a first start on the offscreen platform that makes the diary, its
# folder and the day's backup in the user's data folder and nothing beside
# the program, and an export of it, also through a data folder that is a
# link to a synced folder.
# Usage: package.sh <source folder>
set -eu

source=$(cd "$1" && pwd)
caption=${QUILLMERE_CAPTION:?the caption of the main window, which CTest sets}
version=${caption#Quillmere }

work=$(mktemp -d)
app_pid=
cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
fail() {
    echo "FAIL: $*" >&2
    [ -f "$work/app.log" ] && cat "$work/app.log" >&2
    exit 1
}

deb=$(JOBS=2 "$source/scripts/package.sh" "$source/build/package" | tail -n 1) || fail "the package was not built"
case $(basename "$deb") in
    "quillmere_${version}-1_amd64.deb" | "quillmere_${version}+git"[0-9]*"-1_amd64.deb") ;;
    *) fail "the package $deb does not carry the project's version $version" ;;
esac
changes="${deb%.deb}.changes"
upstream=$(basename "$deb" | sed 's/^quillmere_\(.*\)-1_amd64\.deb$/\1/')
ls "$(dirname "$deb")/quillmere_$upstream-1.dsc" "$(dirname "$deb")/quillmere_$upstream.orig.tar.gz" >/dev/null \
    || fail "no source package beside $deb"
grep -q '\.dsc$' "$changes" || fail "$changes names no source package: $(cat "$changes")"

# No error and no warning from lintian on the source package, the package,
# its debug symbols and the build's record.
lintian --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 \
    || fail "lintian: $(cat "$work/lintian.log")"
grep -E '^[EW]: ' "$work/lintian.log" && fail "lintian reports the lines above"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -f "$deb" Depends | grep -q 'libqt6widgets6' || fail "Depends lacks the Qt libraries the tools find"
# Qt's own texts (the message boxes' buttons) in Chinese come with Qt's translations.
dpkg-deb -f "$deb" Recommends | grep -q 'qt6-translations-l10n' \
    || fail "Recommends lacks qt6-translations-l10n: $(dpkg-deb -f "$deb" Recommends)"
# Nothing that pretends to be real: the builder maintains the package, and
# the project has no homepage, web address or screenshots on the web.
maintainer=$(dpkg-deb -f "$deb" Maintainer)
case $maintainer in
    *example.org* | *.invalid* | '') fail "the package's maintainer is \"$maintainer\", not its builder" ;;
esac
[ -z "$(dpkg-deb -f "$deb" Homepage)" ] || fail "the package names a homepage: $(dpkg-deb -f "$deb" Homepage)"
for file in usr/bin/quillmere usr/share/applications/quillmere.desktop \
    usr/share/icons/hicolor/scalable/apps/quillmere.svg usr/share/man/man1/quillmere.1.gz \
    usr/share/metainfo/quillmere.metainfo.xml; do
    [ -s "$root/$file" ] || fail "the package has no $file"
done
if grep -rl 'example\.org\|io\.github' "$root/usr/share" "$(dirname "$deb")/quillmere_$upstream-1.debian.tar.xz" 2>/dev/null; then
    fail "the files above name a placeholder address"
fi
# The manual page points to the README, the user's part of it.
readme=$(ls "$root"/usr/share/doc/quillmere/README.md* 2>/dev/null) || fail "the package has no README"
zcat -f "$readme" | grep -q '^## Where the data lives' || fail "the README lacks its part for users"
zcat -f "$readme" | grep -q '^## How the code is laid out' && fail "the README holds the developers' part"
for size in 16 32 48 64 128 256; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/quillmere.png"
    [ -s "$png" ] || fail "the package has no ${size}-pixel icon"
    file "$png" | grep -q "PNG image data, $size x $size" || fail "the ${size}-pixel icon is $(file -b "$png")"
done
desktop-file-validate "$root/usr/share/applications/quillmere.desktop" \
    || fail "desktop-file-validate refuses the desktop entry"
grep -qx 'Exec=quillmere' "$root/usr/share/applications/quillmere.desktop" \
    || fail "the desktop entry does not start quillmere from the path"
grep -qx 'Name\[zh_CN\]=Quillmere 日程' "$root/usr/share/applications/quillmere.desktop" \
    || fail "the desktop entry has no Chinese name"
# The component's id is the desktop entry's, quillmere: the project owns no
# domain for a reverse-DNS id, and appstreamcli's one warning says just that.
metainfo="$root/usr/share/metainfo/quillmere.metainfo.xml"
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream.log" 2>&1 || true
grep -E '^[EW]: ' "$work/appstream.log" | grep -v '^W: quillmere:[0-9]*: cid-desktopapp-is-not-rdns quillmere$' \
    && fail "appstreamcli validate: $(cat "$work/appstream.log")"
grep -q '<id>quillmere</id>' "$metainfo" || fail "the metainfo's id is not the desktop entry's"
grep -q "<release version=\"$upstream\"" "$metainfo" || fail "the metainfo has no release $upstream"
for released in $(sed -n 's/^## \([0-9][0-9.]*\) (\([0-9-]*\))$/\1@\2/p' "$source/CHANGELOG.md"); do
    grep -q "<release version=\"${released%@*}\" date=\"${released#*@}\"/>" "$metainfo" \
        || fail "the metainfo lacks the release ${released%@*} of CHANGELOG.md"
done
grep -q '<developer id="quillmere">' "$metainfo" || fail "the metainfo names no developer"
# The manual page renders without a warning.
man --warnings -E UTF-8 -l "$root/usr/share/man/man1/quillmere.1.gz" >/dev/null 2>"$work/man.log"
[ ! -s "$work/man.log" ] || fail "the manual page: $(cat "$work/man.log")"

program="$root/usr/bin/quillmere"
home="$work/home"
data="$home/.local/share/quillmere"
mkdir "$home"
run() { env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$program" "$@"; }

[ "$(run --version)" = "quillmere $upstream" ] || fail "--version says \"$(run --version)\", not $upstream"
run --help >"$work/help.txt" || fail "--help ended with $?"
grep -q -- '--export' "$work/help.txt" || fail "--help does not list --export: $(cat "$work/help.txt")"
grep -qx "日程存放在：$data" "$work/help.txt" || fail "--help does not name $data: $(cat "$work/help.txt")"
[ ! -e "$home/.local" ] || fail "--help made a folder"
# The manual page's exit statuses are those --help gives.
man_codes=$(man -E UTF-8 -l "$root/usr/share/man/man1/quillmere.1.gz" 2>/dev/null \
    | sed -n '/^EXIT STATUS/,/^[A-Z]/p' | sed -n 's/^ *\([0-9][0-9]*\)$/\1/p; s/^ *\([0-9][0-9]*\)  .*/\1/p' | tr '\n' ' ')
help_codes=$(sed -n '/^退出码：/,/^$/p' "$work/help.txt" | sed -n 's/^ *\([0-9][0-9]*\) .*/\1/p' | tr '\n' ' ')
[ -n "$help_codes" ] && [ "$man_codes" = "$help_codes" ] \
    || fail "the manual page gives the exit statuses $man_codes, --help $help_codes"

# The first start, as the desktop entry starts it: from the home folder.
(cd "$home" && exec env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$program") >"$work/app.log" 2>&1 &
app_pid=$!
today=$(date +%Y-%m-%d)
tries=0
# The day's backup comes once the window is up, after both files were made:
# with it, the start has done all it does by itself.
until [ -f "$data/backups/$today/shiwu.edb" ] && [ -f "$data/backups/$today/renwu.edb" ]; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || fail "no diary and backup in $data within 60 s: $(ls -laR "$home")"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at its first start"
    sleep 0.1
done
[ -s "$data/shiwu.edb" ] && [ -s "$data/renwu.edb" ] || fail "the diary's files are not in $data"
[ "$(stat -c %a "$data")" = 700 ] || fail "$data has mode $(stat -c %a "$data"), not 700"
[ "$(stat -c %a "$home/.local")" = 700 ] || fail "$home/.local has mode $(stat -c %a "$home/.local"), not 700"
[ "$(ls -A "$root/usr/bin")" = quillmere ] || fail "the program wrote beside itself: $(ls -A "$root/usr/bin")"
# While it runs the diary is its alone: the export says so.
run --export - >"$work/refused.md" 2>"$work/refused.txt" && fail "an export while the program runs was made"
grep -q '请先关闭 Quillmere' "$work/refused.txt" || fail "the export refused with: $(cat "$work/refused.txt")"
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=

# The diary read from the data folder: an empty one exports no day and no task.
run --export "$work/notes.md" || fail "--export ended with $?"
grep -qx '## 任务' "$work/notes.md" && ! grep -q -e '^## [0-9]' -e '^- \[' "$work/notes.md" \
    || fail "the export of an empty diary holds: $(cat "$work/notes.md")"

# An import is the first thing another user does: it makes the data folder
# and the diary in it, as a first start would.
other="$work/other"
mkdir "$other"
{ head -n 1 "$work/notes.md"; printf '\n## 任务\n\n- [ ] 买菜\n'; } >"$work/task.md"
env -u XDG_DATA_HOME HOME="$other" "$program" --import "$work/task.md" >"$work/import.txt" 2>&1 \
    || fail "--import into a new home: $(cat "$work/import.txt")"
[ "$(stat -c %a "$other/.local/share/quillmere")" = 700 ] \
    || fail "--import made the data folder $(stat -c %a "$other/.local/share/quillmere")"
env -u XDG_DATA_HOME HOME="$other" "$program" --export - >"$work/other.md" 2>&1 \
    || fail "--export after the import: $(cat "$work/other.md")"
grep -qx -- '- \[ \] 买菜' "$work/other.md" || fail "the imported task is not in the diary: $(cat "$work/other.md")"

# The data folder moved into a synced folder and linked back: the same diary.
mkdir "$work/sync"
mv "$data" "$work/sync/quillmere"
ln -s "$work/sync/quillmere" "$data"
run --export - >"$work/linked.md" || fail "--export through the linked folder ended with $?"
cmp -s "$work/notes.md" "$work/linked.md" || fail "through the link the export holds: $(cat "$work/linked.md")"
# A start through the link opens the diary there: the export is refused
# while it runs, and the link stays a link.
(cd "$home" && exec env -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen "$program") >"$work/app.log" 2>&1 &
app_pid=$!
tries=0
until ! run --export - >/dev/null 2>"$work/refused.txt" && grep -q '请先关闭 Quillmere' "$work/refused.txt"; do
    tries=$((tries + 1))
    [ $tries -le 300 ] || fail "a start through the link did not open the diary within 60 s"
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended at a start through the link"
    sleep 0.2
done
kill -TERM "$app_pid"
wait "$app_pid" 2>/dev/null || true
app_pid=
[ -L "$data" ] || fail "the start replaced the linked data folder"
[ "$(ls -A "$root/usr/bin")" = quillmere ] || fail "the program wrote beside itself: $(ls -A "$root/usr/bin")"
run --help >"$work/help-linked.txt" || fail "--help through the link ended with $?"
grep -qx "日程存放在：$data" "$work/help-linked.txt" || fail "--help names another folder through the link"
echo "package $(basename "$deb"): checked"
