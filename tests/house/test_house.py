#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""scripts/house.py on small trees, each with one rule broken: the gate
fails on each and names the file and line, and passes the same tree mended."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

HOUSE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__)))),
                     "scripts", "house.py")

CLEAN = {
    "src/recordfile/CMakeLists.txt": 'quillmere_room(quillmere_recordfile recordfile\n'
                                     '    OFFERS recordstore.h values.h journal.h)\n',

    "src/core/clock.cpp": '#include "core/clock.h"\nnamespace core { int Now() { return 0; } }\n',
    "src/recordfile/table.cpp": '#include "sys/posixio.h"\n#include "core/clock.h"\n'
                           'namespace store { namespace {\nint stamp(int fd) { return io::Stat(fd); }\n}\n}\n',
    "src/recordfile/layout.cpp": '#include "recordfile/layout.h"\nnamespace store { namespace {\n'
                              'constexpr int kWidth = 512;\nstruct Field { int width; };\n}\n}\n',
    "src/mainwin/notes.cpp": '#include "diary/schedule.h"\n#include "recordfile/recordstore.h"\n#include "platform/facility.h"\n'
                             '// ::stat( in a comment is no call\nconst char *k = "::open(";\n',
    "src/app/export.cpp": '#include <unistd.h>\nvoid Write(int fd) { ::write(fd, "", 0); }\n',
}


class House(unittest.TestCase):
    def run_house(self, files, units=None):
        with tempfile.TemporaryDirectory() as root:
            for relative, text in files.items():
                path = os.path.join(root, relative)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            build = os.path.join(root, "build")
            os.makedirs(build)
            entries = []
            # One target, quillmere_recordfile, compiling its files in one unit.
            unit_dir = os.path.join(build, "src/recordfile/CMakeFiles/quillmere_recordfile.dir/Unity")
            os.makedirs(unit_dir)
            unit = os.path.join(unit_dir, "unity_0_cxx.cxx")
            members = units or ["src/recordfile/table.cpp", "src/recordfile/layout.cpp"]
            with open(unit, "w", encoding="utf-8") as f:
                f.writelines(f'#include "{os.path.join(root, m)}"\n' for m in members)
            entries.append({"directory": os.path.join(build, "src/recordfile"), "file": unit,
                            "command": "c++ -o CMakeFiles/quillmere_recordfile.dir/Unity/unity_0_cxx.cxx.o -c " + unit})
            with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
                json.dump(entries, f)
            run = subprocess.run([sys.executable, HOUSE, "--root", root, "-p", build],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            return run.returncode, run.stdout

    def test_clean_tree_passes(self):
        code, out = self.run_house(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertIn("0 findings", out)

    def test_each_broken_rule_fails(self):
        cases = {
            "platform sees the store": (
                "src/platform/controls.cpp", '#include "diary/schedule.h"\n',
                "src/platform/controls.cpp:1: include: platform/ may not include diary/schedule.h"),
            "the engine sees the diary above it": (
                "src/recordfile/table.cpp", '#include "diary/schedule.h"\n',
                "src/recordfile/table.cpp:1: include: recordfile/ may not include diary/schedule.h"),
            "core sees a layer above": (
                "src/core/calendar.cpp", '#include "core/clock.h"\n#include "platform/facility.h"\n',
                "src/core/calendar.cpp:2: include: core/ may not include platform/facility.h"),
            "a handler reaches into the seam": (
                "src/mainwin/sync.cpp", '#include "sys/fileio.h"\n',
                "src/mainwin/sync.cpp:1: include: mainwin/ may not include sys/fileio.h"),
            "a handler reads the journal": (
                "src/app/export.cpp", '#include "recordfile/journal.h"\n',
                "src/app/export.cpp:1: include: recordfile/journal.h is for the rooms of the files"),
            "a room takes what the engine keeps to itself": (
                "src/sync/merge.cpp", '#include "recordfile/table.h"\n',
                "src/sync/merge.cpp:1: include: recordfile/table.h is the recordfile room's own"),
            "a stat outside the seam": (
                "src/recordfile/journal.cpp", 'int f(const char *p) {\n  struct stat st;\n  return ::stat(p, &st);\n}\n',
                "src/recordfile/journal.cpp:3: system call: ::stat outside the seam"),
            "a chmod in a handler": (
                "src/mainwin/restore.cpp", 'void f(int fd) { ::fchmod(fd, 0600); }\n',
                "src/mainwin/restore.cpp:1: system call: ::fchmod outside the seam"),
            "a link in the store": (
                "src/sync/copies.cpp", 'bool f() {\n  return ::link("a", "b") == 0;\n}\n',
                "src/sync/copies.cpp:2: system call: ::link outside the seam"),
            "a rename through the C library in a handler": (
                "src/mainwin/move.cpp", '#include <cstdio>\nint f() { return std::rename("a", "b"); }\n',
                "src/mainwin/move.cpp:2: system call: std::rename outside the seam"),
        }
        for name, (relative, text, expected) in cases.items():
            with self.subTest(name):
                files = dict(CLEAN)
                files[relative] = text
                code, out = self.run_house(files)
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)

    def test_a_name_twice_in_one_targets_anonymous_namespaces_fails(self):
        files = dict(CLEAN)
        # The same name with other parameters: a unit compiles it as an
        # overload, so only the rule can tell.
        files["src/recordfile/layout.cpp"] = ('namespace store { namespace {\n'
                                           'double stamp(double day)\n{\n    return day;\n}\n}\n}\n')
        code, out = self.run_house(files)
        self.assertEqual(code, 1, out)
        self.assertIn("src/recordfile/table.cpp:4: anonymous namespace: stamp is also defined in "
                      "src/recordfile/layout.cpp:2", out)
        # Two targets may each keep a helper of that name.
        code, out = self.run_house(files, units=["src/recordfile/table.cpp"])
        self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
