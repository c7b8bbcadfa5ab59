#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""clang-tidy, with the tree's .clang-tidy, over the files that a build compiles.

Usage: scripts/tidy.py [-p BUILD] [-a] [-j N] [FILE...]

  -p BUILD  the build whose compile_commands.json says how each file is
            compiled (default build/test)
  -a        check every file again; otherwise a file is skipped while it has
            passed since its object file, its source and .clang-tidy last changed
            (an object file is rebuilt whenever a header it includes changes),
            or when a check with the very same inputs passed before, in this
            checkout or another (the cache below)
  -j N      files checked at once (default: the number of processors)
  FILE...   only these source files; default: every file of src/, tests/,
            bench/ and fuzz/ that the build compiles. Headers are checked
            through the files that include them.

The build compiles each target's files together (a unity build); the files
are checked one by one, with the database of one entry a file that this
script writes to BUILD/per-file/compile_commands.json (point an editor's
clangd there too).

A clean clone has no stamps, so the cache (QUILLMERE_TIDY_CACHE, default
~/.cache/quillmere/tidy) remembers each pass by what decided it: clang-tidy's
version, .clang-tidy, this script, the compile command with the checkout's
folder taken out, and every file the compiler read for it (ninja's record of
the object's dependencies): the tree's own files and generated ones by their
bytes, the system's headers by size and time. Only a file whose inputs the
cache has never seen pass is checked: on a clean clone of a tree checked
before on this machine, the files that changed since.

Any finding fails the run (exit code 1). The list of files comes from the
build, so files added, split or renamed are checked without changing this
script.
"""

import argparse
import concurrent.futures
import hashlib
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


def ninja_dependencies(build):
    """Each object file's inputs as ninja recorded them, or {} without ninja."""
    try:
        run = subprocess.run(["ninja", "-C", build, "-t", "deps"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps = {}
    current = None
    for line in run.stdout.splitlines():
        if line and not line.startswith(" "):
            name = line.split(":", 1)[0]
            current = deps.setdefault(os.path.realpath(os.path.join(build, name)), [])
        elif line.strip() and current is not None:
            current.append(os.path.realpath(os.path.join(build, line.strip())))
    return deps


class PassCache:
    """Passes remembered by their inputs, shared by every checkout."""

    def __init__(self, build, tidy, config):
        default = os.path.join(os.environ.get("XDG_CACHE_HOME") or os.path.expanduser("~/.cache"),
                               "quillmere", "tidy")
        self.folder = os.environ.get("QUILLMERE_TIDY_CACHE", default)
        self.build = build
        self.deps = ninja_dependencies(build)
        self.hashes = {}
        base = hashlib.sha256()
        try:
            version = subprocess.run([tidy, "--version"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True).stdout
        except OSError:
            version = ""
        base.update(version.encode())
        for path in (config, os.path.realpath(__file__)):
            base.update(self.bytes_of(path))
        self.base = base.digest()

    def bytes_of(self, path):
        """The file's bytes with the checkout's and the build's folders taken
        out (generated files name them)."""
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError:
            return b"(missing)"
        return data.replace(self.build.encode(), b"@BUILD@").replace(ROOT.encode(), b"@ROOT@")

    def fingerprint(self, path):
        if path not in self.hashes:
            if path.startswith(ROOT + os.sep):
                self.hashes[path] = hashlib.sha256(self.bytes_of(path)).hexdigest()
            else:
                try:
                    st = os.stat(path)
                    self.hashes[path] = f"{st.st_size}:{st.st_mtime_ns}"
                except OSError:
                    self.hashes[path] = "(missing)"
        return self.hashes[path]

    def key(self, path, entry):
        obj = object_file(entry)
        inputs = self.deps.get(os.path.realpath(obj)) if obj else None
        if not inputs:
            return None
        digest = hashlib.sha256(self.base)
        args = entry.get("arguments") or shlex.split(entry["command"])
        for arg in args:
            digest.update(arg.replace(self.build, "@BUILD@").replace(ROOT, "@ROOT@").encode() + b"\0")
        digest.update(os.path.relpath(path, ROOT).encode() + b"\0" + self.fingerprint(path).encode())
        for dep in sorted(set(inputs)):
            # A unit's own file names its members by their full paths; they
            # are inputs of their own.
            if os.path.basename(os.path.dirname(dep)) == "Unity":
                continue
            shown = dep.replace(self.build, "@BUILD@").replace(ROOT, "@ROOT@")
            digest.update(shown.encode() + b"\0" + self.fingerprint(dep).encode() + b"\0")
        return digest.hexdigest()

    def passed(self, key):
        return key is not None and os.path.exists(os.path.join(self.folder, key[:2], key))

    def remember(self, key):
        if key is None:
            return
        os.makedirs(os.path.join(self.folder, key[:2]), exist_ok=True)
        with open(os.path.join(self.folder, key[:2], key), "w", encoding="utf-8"):
            pass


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

    def stamp(path, started):
        os.makedirs(os.path.dirname(stamp_of(path)), exist_ok=True)
        with open(stamp_of(path), "w", encoding="utf-8"):
            pass
        # Passed as the file stood when the check began: an edit made
        # while it ran is checked next time.
        os.utime(stamp_of(path), ns=(started, started))

    todo = [path for path in chosen if not up_to_date(path)]
    cache = PassCache(build, tidy, config)
    keys = {path: cache.key(path, compiled[path]) for path in todo}
    remembered = [] if args.everything else [path for path in todo if cache.passed(keys[path])]
    for path in remembered:
        stamp(path, time.time_ns())
    todo = [path for path in todo if path not in remembered]
    print(f"tidy: {len(todo)} of {len(chosen)} files to check"
          + (f" ({len(remembered)} more passed before with the same inputs)" if remembered else ""),
          flush=True)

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
                stamp(path, started)
                # Remembered under the inputs read before the check began.
                cache.remember(keys[path])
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
