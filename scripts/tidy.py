#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""clang-tidy, with the tree's .clang-tidy, over the files that a build compiles.

Usage: scripts/tidy.py [-p BUILD] [-a] [-j N] [FILE...]

  -p BUILD  the build whose compile_commands.json says how each file is
            compiled (default build/test)
  -a        check every file again; otherwise a file is skipped while it has
            passed since its object file, its source and .clang-tidy last changed
            (an object file is rebuilt whenever a header it includes changes)
  -j N      files checked at once (default: the number of processors)
  FILE...   only these source files; default: every file of src/, tests/,
            bench/ and fuzz/ that the build compiles. Headers are checked
            through the files that include them.

The build compiles each target's files together (a unity build); the files
are checked one by one, with the database of one entry a file that this
script writes to BUILD/per-file/compile_commands.json (point an editor's
clangd there too).

Any finding fails the run (exit code 1). The list of files comes from the
build, so files added, split or renamed are checked without changing this
script.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
SOURCE_FOLDERS = ("src", "tests", "bench", "fuzz")


def object_file(entry):
    """The object file that the entry's compile command writes, or None."""
    if "output" in entry:
        return os.path.join(entry["directory"], entry["output"])
    args = entry.get("arguments") or shlex.split(entry["command"])
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            return os.path.join(entry["directory"], args[i + 1])
        if arg.startswith("-o") and len(arg) > 2:
            return os.path.join(entry["directory"], arg[2:])
    return None


def unit_members(path):
    """The files a unity build's unit compiles together (CMake's
    Unity/unity_N_cxx.cxx: one #include of each file's full path)."""
    with open(path, encoding="utf-8") as f:
        return re.findall(r'^#include "(.+)"$', f.read(), re.MULTILINE)


def per_file(entries):
    """The compile database with one entry a file: a unit's entry stands for
    each file of the unit, compiled alone as clang-tidy and editors compile
    it (so a file that only builds after another one of its unit fails
    here), under the unit's object file, which is rebuilt when any of them
    changes."""
    out = []
    for entry in entries:
        unit = os.path.join(entry["directory"], entry["file"])
        if os.path.basename(os.path.dirname(unit)) != "Unity":
            out.append(entry)
            continue
        args = entry.get("arguments") or shlex.split(entry["command"])
        # Only a unit needs GCC told to leave its files' lambdas alone.
        args = [a for a in args if a != "-Wno-subobject-linkage"]
        for member in unit_members(unit):
            own = [member if a in (entry["file"], unit) else a for a in args]
            out.append({"directory": entry["directory"], "arguments": own, "file": member,
                        "output": object_file(entry)})
    return out


def mtime(path):
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(
        description="clang-tidy over the files that a build compiles",
        formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("-p", dest="build", default=os.path.join(ROOT, "build", "test"))
    parser.add_argument("-a", dest="everything", action="store_true")
    parser.add_argument("-j", dest="jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()

    build = os.path.realpath(args.build)
    database = os.path.join(build, "compile_commands.json")
    try:
        with open(database, encoding="utf-8") as f:
            entries = json.load(f)
    except OSError as e:
        sys.exit(f"tidy: cannot read {database} ({e.strerror}); configure the build first")

    # clang-tidy reads the database of one entry a file from a folder of its own.
    entries = per_file(entries)
    database_folder = os.path.join(build, "per-file")
    os.makedirs(database_folder, exist_ok=True)
    with open(os.path.join(database_folder, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f, indent=1)

    compiled = {}
    for entry in entries:
        path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        relative = os.path.relpath(path, ROOT)
        if relative.split(os.sep)[0] in SOURCE_FOLDERS and not path.startswith(build + os.sep):
            compiled[path] = entry

    if args.files:
        chosen = []
        for name in args.files:
            path = os.path.realpath(name)
            if path not in compiled:
                sys.exit(f"tidy: {name} is not compiled by {build}"
                         + (" (headers are checked through the files that include them)"
                            if name.endswith(".h") else ""))
            chosen.append(path)
    else:
        chosen = sorted(compiled)
    if not chosen:
        sys.exit(f"tidy: {database} names no source file of the tree")

    tidy = os.environ.get("CLANG_TIDY", "clang-tidy")
    config = os.path.join(ROOT, ".clang-tidy")
    stamps = os.path.join(build, "tidy-passed")
    rules_changed = max(mtime(config) or 0, mtime(os.path.realpath(__file__)) or 0)

    def stamp_of(path):
        return os.path.join(stamps, os.path.relpath(path, ROOT) + ".passed")

    def up_to_date(path):
        if args.everything:
            return False
        passed = mtime(stamp_of(path))
        obj = object_file(compiled[path])
        changed = [mtime(path), mtime(obj) if obj else None, rules_changed]
        return passed is not None and None not in changed and passed > max(changed)

    todo = [path for path in chosen if not up_to_date(path)]
    print(f"tidy: {len(todo)} of {len(chosen)} files to check", flush=True)

    def check(path):
        started = time.time_ns()
        run = subprocess.run([tidy, "--quiet", "-p", database_folder, path],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return path, started, run.returncode, run.stdout

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for path, started, code, output in pool.map(check, todo):
            relative = os.path.relpath(path, ROOT)
            # clang-tidy counts the warnings it suppressed in system headers
            # on stderr even with --quiet; only findings are worth showing.
            shown = "\n".join(line for line in output.splitlines()
                              if "warnings generated" not in line and "warning generated" not in line)
            if code == 0:
                os.makedirs(os.path.dirname(stamp_of(path)), exist_ok=True)
                with open(stamp_of(path), "w", encoding="utf-8"):
                    pass
                # Passed as the file stood when the check began: an edit made
                # while it ran is checked next time.
                os.utime(stamp_of(path), ns=(started, started))
                print(f"passed  {relative}", flush=True)
            else:
                failed.append(relative)
                print(f"FAILED  {relative}\n{shown}", flush=True)

    if failed:
        print(f"tidy: {len(failed)} files with findings: {' '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
