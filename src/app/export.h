// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "diary/contents.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace app {

// The first line of an export in the present format; an export without it
// is one of the first version's.
inline constexpr QStringView kExportTitle = u"# Quillmere 日程（导出格式 2）";

// The schedule as UTF-8 Markdown, exact enough to rebuild it (the README
// gives the format): the title line, then every day whose note is not
// empty, oldest first ("## yyyy-MM-dd", a blank line, the note, a blank
// line), then "## 任务" with the tasks the window shows, in file order, as
// "- [ ] name" or "- [x] name". A day's note is its first record, as the
// window shows it; a task record marked deleted is no task. In a note a line
// break of the export is the note's CR LF; a lone LF is "\n" and a lone CR
// "\r", each followed by a line break; "\\" is a backslash, "\#" a "#" that
// begins a line, "\xHH" a byte that is no code page 936 character or a
// control character. In a name, "\n" and "\r" stand alone.
QByteArray ScheduleMarkdown(const store::ScheduleContents &contents);

// Why the files cannot be read for `action` ("导出", "合并"): a running
// program, a change to roll back first, a file that fails the checks.
QString Refusal(const store::FileLook &look, const QString &action);

// Writes the Markdown of the schedule in `dataFolder` to `target` ("-":
// standard output), reading the files under shared locks and never writing to
// them. A regular file is replaced whole (a new one is its owner's alone); a
// FIFO, a terminal or another character device (standard output named by
// its path included) is written into, never replaced. A disk device, a
// folder, the schedule's own files and the program file `programFile` are
// refused. Says on standard error why it cannot; gives the exit code (0 or 1).
int ExportSchedule(const QString &dataFolder, const QString &programFile, const QString &target);

}   // namespace app
