// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "store/readonly.h"

#include <QByteArray>
#include <QString>

namespace app {

// An export read back (see ScheduleMarkdown for its format).
struct ReadExport {
    // A note per day (its date the day's midnight), in file order; the
    // tasks in file order. Neither carries a tag or a number.
    store::ScheduleContents contents;
    // 1 for an export of the first version, which carried no escapes: its
    // line breaks are taken as CR LF (the notes box's own) and each "�" it
    // wrote for a byte that was no character as "?", counted here.
    int format = 2;
    int replaced = 0;
};

// Why an export cannot be read: the line (1 for the first) and the reason.
struct ExportError {
    int line = 0;
    QString reason;
};

// Reads `bytes` as an export of either version. Anything an export never
// holds is refused: not an export, a broken line, a day twice, a date
// outside 0100-01-01 to 9999-12-31, a note over 512 bytes or a name over
// 50, a character code page 936 cannot hold, an escape that means nothing,
// an export cut short before its tasks.
bool ParseExport(const QByteArray &bytes, ReadExport &out, ExportError &error);

}   // namespace app
