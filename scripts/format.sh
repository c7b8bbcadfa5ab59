#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Formats C++ files with the tree's .clang-format: every tracked .cpp and .h
# of src/, tests/, bench/ and fuzz/, or the files named.
# Usage: scripts/format.sh [--check] [file...]
#   --check  change nothing: list the files that are not formatted and fail
set -eu

cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
check=no
if [ "${1:-}" = --check ]; then
    check=yes
    shift
fi

list=$(mktemp)
trap 'rm -f "$list"' EXIT
if [ $# -gt 0 ]; then
    printf '%s\n' "$@" >"$list"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
        'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h' >"$list"
else
    find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort >"$list"
fi
[ -s "$list" ] || { echo "format: no files" >&2; exit 1; }

if [ $check = no ]; then
    xargs "$clang_format" -i --style=file <"$list"
    exit 0
fi

unformatted=0
while IFS= read -r file; do
    if ! "$clang_format" --style=file --dry-run --Werror "$file" >/dev/null 2>&1; then
        lines=$("$clang_format" --style=file "$file" | diff "$file" - | grep -c '^<' || true)
        echo "not formatted: $file ($lines lines)"
        unformatted=$((unformatted + 1))
    fi
done <"$list"
if [ $unformatted -gt 0 ]; then
    echo "format: $unformatted files differ from .clang-format; scripts/format.sh formats them"
    exit 1
fi
echo "format: $(wc -l <"$list") files formatted"
