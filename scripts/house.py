#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""The house rules that the compiler cannot see, checked over the tree.

Usage: scripts/house.py [-p BUILD] [--root ROOT]

  -p BUILD  the build whose compile_commands.json says which files each
            target compiles together (default ROOT/build/test); without it
            the third rule is skipped with a word
  --root    the tree to check (default: the one this script is in)

1. Includes: a library includes only the libraries below it, of a room
   that keeps headers to itself only what it offers (its CMakeLists.txt's
   OFFERS, which the build enforces too), and a handler of the engine only
   its face (HANDLERS_MAY_USE). Tests, benchmarks and the fuzz target may
   look inside.
2. System calls: a call written `::name(` of the system (open, pread, stat,
   fchmod, link, rename, ...), or `std::rename(` and the like of the C
   library, appears only in the seam (SEAM), where a test
   can fault it, in platform/process.cpp (the process's own ends and its
   children), and in the export's writer of its own target file.
3. Anonymous namespaces: no name is defined in the anonymous namespaces of
   two files of one target. A unity build compiles them into one unit, where
   two such names collide, or (with other parameters) silently overload.

Each finding is printed as FILE:LINE: rule: what; any finding fails the run
(exit code 1).
"""

import argparse
import collections
import json
import os
import re
import shlex
import sys

# Which libraries (rooms) each library of src/ may include: itself and those
# below. The handlers (tasks, mainwin, app) never see the seam.
ROOMS = {
    "core": {"core"},
    "sys": {"core", "sys"},
    "recordfile": {"core", "sys", "recordfile"},
    "diary": {"core", "sys", "recordfile", "diary"},
    "sync": {"core", "sys", "recordfile", "diary", "sync"},
    "backups": {"core", "sys", "recordfile", "diary", "sync", "backups"},
    "platform": {"core", "platform"},
    "tasks": {"core", "platform", "recordfile", "diary", "sync", "tasks"},
    "mainwin": {"core", "platform", "recordfile", "diary", "sync", "backups", "tasks", "mainwin"},
    "app": {"core", "platform", "recordfile", "diary", "sync", "backups", "tasks", "mainwin", "app"},
}
# What the handlers may use of the engine: its face and its values. The
# layout, the journal and the file's bytes are for the rooms of the files.
HANDLERS_MAY_USE = {"recordfile": {"recordstore.h", "values.h"}}
HANDLERS = {"tasks", "mainwin", "app"}
OFFERS = re.compile(r"quillmere_room\(\s*\w+\s+(\w+)\s+OFFERS\s+([^)]*)\)")


def offers_of(root):
    """What each room that keeps headers to itself offers to others, as its
    CMakeLists.txt tells the build (quillmere_room ... OFFERS)."""
    offered = {}
    for room in ROOMS:
        path = os.path.join(root, "src", room, "CMakeLists.txt")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for m in OFFERS.finditer(f.read()):
                    offered[m.group(1)] = set(m.group(2).split())
    return offered


# Only these files may call the system directly.
SEAM = {
    "src/sys/posixio.h", "src/sys/posixio.cpp", "src/sys/fileio.cpp",
    # The system's notices of changes: inotify is the seam's too.
    "src/sys/changewatch.cpp",
    "src/platform/process.cpp",
    # The export writes a file the user names, never the diary: its own
    # target file, outside the store.
    "src/app/export.cpp",
}
SYSTEM_CALLS = (
    "open openat creat close read pread pread64 preadv write pwrite pwritev fsync fdatasync "
    "ftruncate truncate lseek stat fstat lstat fstatat statx chmod fchmod fchmodat chown fchown "
    "link linkat symlink readlink rename renameat renameat2 unlink unlinkat mkdir mkdirat rmdir "
    "flock fcntl access faccessat opendir fdopendir readdir closedir copy_file_range "
    "inotify_init inotify_init1 inotify_add_watch mmap munmap dup dup2 dup3 fork execv execvp "
    "waitpid posix_fadvise sync_file_range"
).split()
SYSTEM_CALL = re.compile(r"(?<![\w.>:])::(" + "|".join(SYSTEM_CALLS) + r")\s*\(")
# The C library's own file calls, which reach the system as surely.
# (std::remove is also the algorithm's name: its file call is left to review.)
LIBRARY_CALL = re.compile(
    r"(?<![\w.>:])(?:std::(?:rename|fopen|freopen|tmpfile)|::(?:fopen|freopen|tmpfile))\s*\(")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/([\w.]+)"', re.MULTILINE)


def strip_comments_and_strings(text):
    """The code with comments and the insides of string and character
    literals blanked out, lines kept where they were."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == 'R' and text.startswith('R"', i):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            end = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + "\n" * text.count("\n", i, end))
            i = end
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def line_of(text, offset):
    return text.count("\n", 0, offset) + 1


def source_files(root):
    for folder in ("src", "tests", "bench", "fuzz"):
        for base, _, names in os.walk(os.path.join(root, folder)):
            for name in sorted(names):
                if name.endswith((".cpp", ".h")):
                    yield os.path.relpath(os.path.join(base, name), root)


def check_includes(root, relative, text, offered):
    parts = relative.split("/")
    if parts[0] != "src" or len(parts) < 3 or parts[1] not in ROOMS:
        return []
    room = parts[1]
    findings = []
    for m in INCLUDE.finditer(text):
        target, header = m.group(1), m.group(2)
        if target not in ROOMS or target == room:
            continue
        where = f"{relative}:{line_of(text, m.start())}"
        if target not in ROOMS[room]:
            findings.append(f"{where}: include: {room}/ may not include {target}/{header}")
        elif target in offered and header not in offered[target]:
            findings.append(f"{where}: include: {target}/{header} is the {target} room's own, not what it offers")
        elif room in HANDLERS and target in HANDLERS_MAY_USE and header not in HANDLERS_MAY_USE[target]:
            findings.append(f"{where}: include: {target}/{header} is for the rooms of the files, not a handler")
    return findings


def check_system_calls(relative, code):
    if relative in SEAM or not relative.startswith("src/"):
        return []
    return [f"{relative}:{line_of(code, m.start())}: system call: {m.group(0).rstrip('( ')} outside the seam"
            for pattern in (SYSTEM_CALL, LIBRARY_CALL) for m in pattern.finditer(code)]


DEFINITION = re.compile(
    r"(?:\b(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)\s*(?:final\s*)?[:{])"
    r"|(?:\busing\s+(\w+)\s*=)"
    r"|(?:\b(\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{)[^;{}]*;)"
    r"|(?:\b(\w+)\s*\([^;{}]*\)\s*(?:const\s*)?(?:noexcept\s*)?(?:->\s*[\w:<>,\s*&]+)?\{)")
KEYWORDS = {"if", "for", "while", "switch", "return", "sizeof", "alignof", "decltype", "namespace",
            "catch", "static_assert", "operator", "noexcept", "else", "do", "case", "default"}


def anonymous_names(code):
    """The names that the file's anonymous namespaces define at their own
    level: types, aliases, variables and functions, with their lines."""
    names = []
    depth = 0
    anonymous = []   # depths at which an anonymous namespace's body opens
    i = 0
    n = len(code)
    body_start = None
    while i < n:
        m = re.compile(r"\bnamespace\s*\{").match(code, i)
        if m:
            depth += 1
            anonymous.append(depth)
            body_start = m.end()
            i = m.end()
            continue
        c = code[i]
        if c == "{":
            if anonymous and depth == anonymous[-1]:
                # A definition at the namespace's own level opens here: find
                # its head, from the end of the last statement.
                head_start = max(code.rfind(";", 0, i), code.rfind("}", 0, i), body_start or 0)
                head = code[head_start + 1:i + 1]
                names.extend(definitions_in(head, code, head_start + 1))
            depth += 1
        elif c == "}":
            if anonymous and depth == anonymous[-1]:
                anonymous.pop()
            depth -= 1
        elif c == ";" and anonymous and depth == anonymous[-1]:
            start = max(code.rfind(";", 0, i), code.rfind("}", 0, i), body_start or 0)
            statement = code[start + 1:i + 1]
            if "(" not in statement.split("=")[0] or "=" in statement:
                names.extend(definitions_in(statement, code, start + 1))
        i += 1
    return names


def definitions_in(fragment, code, offset):
    found = []
    stripped = re.sub(r"^\s*(?:template\s*<[^>]*>\s*)?", "", fragment)
    m = DEFINITION.search(stripped)
    if not m:
        return found
    name = next(g for g in m.groups() if g)
    if name in KEYWORDS:
        return found
    found.append((name, line_of(code, offset + fragment.find(name))))
    return found


def targets_of(build):
    """Each target's source files, from the compile database: a unity build's
    unit names them (CMake's Unity/unity_N_cxx.cxx), a plain entry is one."""
    database = os.path.join(build, "compile_commands.json")
    with open(database, encoding="utf-8") as f:
        entries = json.load(f)
    targets = collections.defaultdict(set)
    for entry in entries:
        path = os.path.join(entry["directory"], entry["file"])
        args = entry.get("arguments") or shlex.split(entry["command"])
        output = next((args[k + 1] for k, a in enumerate(args) if a == "-o" and k + 1 < len(args)), path)
        target = re.sub(r"\.dir/.*$", ".dir", output)
        if os.path.basename(os.path.dirname(path)) == "Unity":
            with open(path, encoding="utf-8") as f:
                members = re.findall(r'^#include "(.+)"$', f.read(), re.MULTILINE)
        else:
            members = [path]
        for member in members:
            targets[target].add(os.path.realpath(member))
    return targets


def check_anonymous(root, build, codes):
    findings = []
    for target, members in sorted(targets_of(build).items()):
        seen = {}
        for path in sorted(members):
            relative = os.path.relpath(path, root)
            if relative not in codes:
                continue
            for name, line in anonymous_names(codes[relative]):
                if name in seen and seen[name][0] != relative:
                    first = seen[name]
                    findings.append(f"{relative}:{line}: anonymous namespace: {name} is also defined in "
                                    f"{first[0]}:{first[1]}, in the same target")
                else:
                    seen.setdefault(name, (relative, line))
    return findings


def main():
    parser = argparse.ArgumentParser(description="the house rules",
                                     formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
    parser.add_argument("-p", dest="build")
    args = parser.parse_args()
    root = os.path.realpath(args.root)
    build = os.path.realpath(args.build or os.path.join(root, "build", "test"))

    findings = []
    codes = {}
    offered = offers_of(root)
    for relative in source_files(root):
        with open(os.path.join(root, relative), encoding="utf-8") as f:
            text = f.read()
        code = strip_comments_and_strings(text)
        codes[relative] = code
        findings += check_includes(root, relative, text, offered)
        findings += check_system_calls(relative, code)
    if os.path.exists(os.path.join(build, "compile_commands.json")):
        findings += check_anonymous(root, build, codes)
    else:
        print(f"house: no {build}/compile_commands.json: the anonymous namespaces are not checked")

    for finding in findings:
        print(finding)
    print(f"house: {len(findings)} findings in {len(codes)} files")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
