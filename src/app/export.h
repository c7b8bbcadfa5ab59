// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "store/readonly.h"

#include <QByteArray>
#include <QString>

namespace app {

// The schedule as UTF-8 Markdown: every day whose note is not empty, oldest
// first ("## yyyy-MM-dd", a blank line, the note with its line breaks as LF),
// then "## 任务" with the tasks in file order as "- [ ] name" or "- [x] name".
// A day's note is its first record, as the window shows it.
QByteArray ScheduleMarkdown(const store::ScheduleContents &contents);

// Writes the Markdown of the schedule in `programDirectory` to `target` ("-":
// standard output), reading the files under shared locks and never writing to
// them. Says on standard error why it cannot; gives the exit code (0 or 1).
int ExportSchedule(const QString &programDirectory, const QString &target);

}   // namespace app
