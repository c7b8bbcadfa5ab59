#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Installs the Debian packages that building, running and testing need and
# that are not installed yet: apt-get as root, sudo otherwise.
set -eu

packages="
build-essential cmake ninja-build pkg-config python3
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxkbcommon-dev
fonts-wqy-microhei
clang libclang-rt-14-dev clang-format clang-tidy lld
libbenchmark-dev libsqlite3-dev libxcb1-dev valgrind
xvfb xdotool x11-xserver-utils x11-utils openbox imagemagick
fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 fcitx5-pinyin dbus dbus-x11 libsm-dev libice-dev
dpkg-dev debhelper lintian appstream desktop-file-utils man-db file librsvg2-bin
syncthing curl exfatprogs exfat-fuse fuse3
"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing missing Debian packages:$missing"
if [ "$(id -u)" = 0 ]; then
    run=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
    run="sudo"
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
    run="sudo"
else
    echo "Cannot install packages: not root and no sudo. Please install:$missing" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$run apt-get update -qq
# shellcheck disable=SC2086
$run apt-get install -y -qq --no-install-recommends $missing
