#!/bin/sh
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
#
# Usage: bench/count-instructions.sh <quillmere_handlers_bench> [its options]
# Runs the handlers benchmark under callgrind, which counts only the timed
# parts and dumps the count after each line, then prints the instructions
# per sample of each line. Unlike times, the counts do not move with the load
# of the machine; they are the figure to compare two builds by.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 <quillmere_handlers_bench> [options]" >&2; exit 2; }
command -v valgrind >/dev/null 2>&1 || { echo "$0: valgrind is missing" >&2; exit 1; }
program=$1
shift
samples=5
for arg in "$@"; do
    case $arg in --samples=*) samples=${arg#--samples=} ;; esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$work/cg.%p" \
    "$program" --samples="$samples" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    cat "$work/out.txt" "$work/err.txt" >&2
    exit 1
}
echo "Instructions per sample (callgrind, $samples samples a line):"
n=1
while dump=$(ls "$work"/cg.*."$n" 2>/dev/null) && [ -n "$dump" ]; do
    n=$((n + 1))
    label=$(sed -n 's/^desc: Trigger: Client Request: //p' "$dump")
    total=$(sed -n 's/^totals: //p' "$dump")
    [ -n "$label" ] && [ -n "$total" ] || continue
    printf '%-46s %12d\n' "$label" $((total / samples))
done
