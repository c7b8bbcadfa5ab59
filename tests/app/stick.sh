#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# The diary on a USB stick: a real exFAT file system (mkfs.exfat on a file)
# mounted through FUSE (mount.exfat-fuse), which has no hard links and no
# rename that refuses to replace. The real program in a real X window makes
# both files there at its first start, stores a typed note, and reads it
# back at the next; --import adds a day; a notes file deleted while the
# window runs comes back with every note. Nothing of the making is left
# beside the files. Skips (exit 77) where FUSE cannot be used: no /dev/fuse,
# no exFAT tools, or a mount the system refuses. Runs on a private Xvfb
# display, whatever DISPLAY says.
# Usage: stick.sh <program> <recorddump>
set -eu

program=$1
dump=$2
# shellcheck source=xsession.sh source-path=SCRIPTDIR
. "$(dirname "$0")/xsession.sh"

skip() {
    echo "SKIP: $*"
    exit 77
}

PATH=$PATH:/usr/sbin:/sbin
for tool in mkfs.exfat mount.exfat-fuse fusermount; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (Debian: exfatprogs, exfat-fuse, fuse3)"
done
[ -c /dev/fuse ] || skip "no /dev/fuse: FUSE is not available here"

# The stick: a file formatted exFAT. As root the FUSE driver wants a block
# device, so the file is given a loop device; a user mounts the file itself.
stick="$work/stick"
loop=
mounted=
stick_cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    app_pid=
    [ -n "$mounted" ] && fusermount -u "$stick" || true
    [ -n "$loop" ] && losetup -d "$loop" || true
    xs_cleanup
}
trap stick_cleanup EXIT

truncate -s 64M "$work/stick.img"
mkfs.exfat "$work/stick.img" >"$work/mkfs.log" 2>&1 || fail "mkfs.exfat: $(cat "$work/mkfs.log")"
mkdir "$stick"
device="$work/stick.img"
if [ "$(id -u)" = 0 ]; then
    loop=$(losetup -f --show "$work/stick.img" 2>"$work/losetup.log") \
        || skip "no loop device for the image: $(cat "$work/losetup.log")"
    device=$loop
fi
# umask=022: folders and files writable by their owner only, as a desktop
# mounts a stick; the FUSE driver's default (0777) is refused as writable by all.
mount.exfat-fuse -o "umask=022,uid=$(id -u),gid=$(id -g)" "$device" "$stick" >"$work/mount.log" 2>&1 \
    || skip "the system refused the FUSE mount: $(cat "$work/mount.log")"
mounted=1
grep -q " $stick fuse" /proc/mounts || fail "the stick is not mounted through FUSE: $(cat "$work/mount.log")"

# The stick has no hard links: otherwise this shows nothing.
: >"$stick/probe"
if ln "$stick/probe" "$stick/probe2" 2>/dev/null; then
    fail "the exFAT mount allows hard links"
fi
rm -f "$stick/probe"

start_xvfb 1024x768

# The installed program: under "bin", it keeps its diary in
# $XDG_DATA_HOME/quillmere, here on the stick.
mkdir -p "$work/bin"
cp "$program" "$work/bin/quillmere"
data="$stick/quillmere"
notes="$data/shiwu.edb"

start() {
    (cd "$work" && exec env QT_QPA_PLATFORM=xcb XDG_DATA_HOME="$stick" "$work/bin/quillmere") \
        >>"$work/app.log" 2>&1 &
    app_pid=$!
    take_main_window
}

# Only the two files and what the program keeps beside them for good: the
# backups, this computer's identity and its history of changes.
nothing_left() {
    left=$(ls -a "$data" | grep -v -x -e . -e .. -e shiwu.edb -e renwu.edb -e backups \
        -e 'quillmere-identity-[0-9a-f]*\.id' -e 'quillmere-history-[0-9a-f]*\.qmh' || true)
    [ -z "$left" ] || fail "$1: left on the stick: $left"
}

# The first start makes the folder and both files on the stick.
start
[ -f "$notes" ] && [ -f "$data/renwu.edb" ] || fail "the first start made: $(ls -a "$data" 2>&1)"
"$dump" count "$data/renwu.edb" >/dev/null || fail "renwu.edb is malformed"
type_note "on-the-stick"
close
[ "$(note_count)" = 1 ] && [ "$(note_text 1)" = "on-the-stick" ] || fail "stored $(note_count) notes: \"$(note_text 1)\""
nothing_left "after the first run"

# --import adds a day to the diary on the stick.
printf '# Quillmere 日程（导出格式 2）\n\n## 2001-02-03\n\nimported\n\n## 任务\n' >"$work/import.md"
XDG_DATA_HOME="$stick" "$work/bin/quillmere" --import "$work/import.md" >"$work/import.log" 2>&1 \
    || fail "--import: $(cat "$work/import.log")"
# The merge writes the days in their order: the imported one is the earlier.
[ "$(note_count)" = 2 ] && [ "$(note_text 1)" = "imported" ] && [ "$(note_text 2)" = "on-the-stick" ] \
    || fail "after --import: $(note_count) notes, \"$(note_text 1)\" and \"$(note_text 2)\""

# A fresh folder on the stick: --import makes the files itself.
XDG_DATA_HOME="$stick/fresh" "$work/bin/quillmere" --import "$work/import.md" >"$work/import.log" 2>&1 \
    || fail "--import into a new folder: $(cat "$work/import.log")"
[ "$("$dump" count "$stick/fresh/quillmere/shiwu.edb")" = 1 ] || fail "--import into a new folder stored no note"

# The notes file deleted under the running window (a sync tool passing on a
# delete): the next note stored puts it back with every note.
start
rm "$notes"
type_note "+after"
focus_window "$window"
xdotool key --clearmodifiers Escape
# The user is told once that the file was made anew; the window then closes.
wait_window "文件已重新建立" 10
focus_window "$found"
xdotool key --clearmodifiers Return
wait_exit "the notice that the file was made anew"
[ -f "$notes" ] || fail "the deleted notes file was not put back"
[ "$(note_count)" = 2 ] || fail "the notes file put back holds $(note_count) notes"
[ "$(note_text 1)" = "imported" ] && [ "$(note_text 2)" = "on-the-stick+after" ] \
    || fail "the file put back holds \"$(note_text 1)\" and \"$(note_text 2)\""
nothing_left "after the put-back"

# The next start opens it.
start
close
echo "PASS: on exFAT through FUSE the program made, stored, imported and put back its files"
