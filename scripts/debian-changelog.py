#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The Quillmere developers
"""Writes debian/changelog from CHANGELOG.md, so the changes are told once.

Each section "## X.Y (YYYY-MM-DD)" becomes the entry X.Y-1 of that day. The
section "## Unreleased" above them becomes a snapshot of the project's
version (the project() line of CMakeLists.txt): X.Y+gitYYYYMMDD-1, dated by
the last commit, or today outside a git checkout; it sorts after X.Y-1 and
before the next release. "### Heading" lines become "[ Heading ]", items
and their sub-items keep their nesting, and lines are wrapped at 78 columns.

Usage: scripts/debian-changelog.py [SOURCE] > debian/changelog
"""

import datetime
import email.utils
import os
import pathlib
import re
import subprocess
import sys
import textwrap

WIDTH = 78


def maintainer(source):
    """QUILLMERE_MAINTAINER (scripts/package.sh gives the builder), else debian/control's."""
    given = os.environ.get("QUILLMERE_MAINTAINER", "").strip()
    if given:
        return given
    control = (source / "debian" / "control").read_text(encoding="utf-8")
    found = re.search(r"^Maintainer:\s*(.+)$", control, re.M)
    if not found:
        sys.exit("debian-changelog: no Maintainer in debian/control")
    return found.group(1).strip()


def project_version(source):
    text = (source / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"^project\(\s*quillmere\s+VERSION\s+([0-9][0-9.]*)", text, re.M)
    if not found:
        sys.exit("debian-changelog: no project(quillmere VERSION ...) in CMakeLists.txt")
    return found.group(1)


def snapshot_day(source):
    try:
        stamp = subprocess.run(["git", "-C", str(source), "log", "-1", "--format=%ct"],
                               capture_output=True, text=True, check=True).stdout.strip()
        return datetime.datetime.fromtimestamp(int(stamp), datetime.timezone.utc)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return datetime.datetime.now(datetime.timezone.utc)


def sections(markdown):
    """(heading, lines) for each "## " section, in the file's order."""
    found = []
    for line in markdown.splitlines():
        if line.startswith("## "):
            found.append((line[3:].strip(), []))
        elif found:
            found[-1][1].append(line)
    return found


def items(lines):
    """(depth, text) for each item, heading or paragraph; continuation lines joined."""
    out = []
    for line in lines:
        stripped = line.strip()
        if not stripped:
            out.append(None)
            continue
        if stripped.startswith("### "):
            out.append((-1, "[ " + stripped[4:].strip() + " ]"))
            continue
        bullet = re.match(r"^(\s*)[-*] (.*)$", line)
        if bullet:
            out.append((len(bullet.group(1)) // 2, bullet.group(2).strip()))
        elif out and out[-1] is not None:
            depth, text = out[-1]
            out[-1] = (depth, text + " " + stripped)
        else:
            out.append((0, stripped))
    return [item for item in out if item is not None]


def entry(version, day, lines, by):
    body = []
    for depth, text in items(lines):
        if depth < 0:
            body.append("")
            body.append("  " + text)
            continue
        mark = "*" if depth == 0 else "-"
        first = "  " + "  " * depth + mark + " "
        rest = " " * len(first)
        body.extend(textwrap.wrap(text, WIDTH, initial_indent=first, subsequent_indent=rest,
                                  break_long_words=False, break_on_hyphens=False))
    while body and not body[0]:
        body.pop(0)
    if not body:
        body = ["  * No changes told."]
    stamp = email.utils.format_datetime(day)
    return (f"quillmere ({version}-1) unstable; urgency=medium\n\n" + "\n".join(body)
            + f"\n\n -- {by}  {stamp}\n")


def main():
    source = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    version = project_version(source)
    markdown = (source / "CHANGELOG.md").read_text(encoding="utf-8")
    by = maintainer(source)
    entries = []
    released = set()
    for heading, lines in sections(markdown):
        if heading.lower() == "unreleased":
            day = snapshot_day(source)
            entries.append(entry(f"{version}+git{day:%Y%m%d}", day, lines, by))
            continue
        found = re.match(r"^([0-9][0-9.]*) \((\d{4}-\d{2}-\d{2})\)$", heading)
        if not found:
            sys.exit(f"debian-changelog: CHANGELOG.md section \"{heading}\" is neither "
                     "\"Unreleased\" nor \"X.Y (YYYY-MM-DD)\"")
        day = datetime.datetime.strptime(found.group(2), "%Y-%m-%d").replace(
            tzinfo=datetime.timezone.utc)
        released.add(found.group(1))
        entries.append(entry(found.group(1), day, lines, by))
    if version not in released and not any(e.startswith(f"quillmere ({version}+git") for e in entries):
        sys.exit(f"debian-changelog: CHANGELOG.md tells nothing of version {version}: "
                 "add a section \"## Unreleased\" or \"## {version} (YYYY-MM-DD)\"")
    sys.stdout.write("\n".join(entries))


if __name__ == "__main__":
    main()
