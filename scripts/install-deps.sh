#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Installs the Debian packages that are needed and not installed yet:
# apt-get as root, sudo otherwise.
#   scripts/install-deps.sh build   what building and running the program
#                                   need (make run, make install)
#   scripts/install-deps.sh         that and everything the tests, the
#                                   checks, the benchmarks and the package use
set -eu

# Compiling, and running: the window system plugins, a CJK font for the
# texts, and Qt's translations for Qt's own texts (the message boxes' buttons).
build="
build-essential cmake ninja-build pkg-config
qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libxkbcommon-dev
fonts-wqy-microhei qt6-translations-l10n
"
# The sanitizer build and the checks; the real components the tests drive
# (X, a window manager, an input method, a screen reader's bus, Syncthing);
# the benchmarks; the Debian package and its checks.
tests="
python3 clang libclang-rt-14-dev clang-format clang-tidy lld
libbenchmark-dev libsqlite3-dev libxcb1-dev valgrind
xvfb xdotool x11-xserver-utils x11-utils openbox imagemagick
fcitx5 fcitx5-chinese-addons fcitx5-frontend-qt6 fcitx5-pinyin dbus dbus-x11 libsm-dev libice-dev
at-spi2-core python3-pyatspi
dpkg-dev debhelper lintian appstream desktop-file-utils man-db file librsvg2-bin
syncthing curl exfatprogs exfat-fuse fuse3
"
case ${1:-all} in
    build) packages=$build ;;
    all) packages="$build $tests" ;;
    *) echo "usage: $0 [build|all]" >&2; exit 2 ;;
esac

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
