// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "diary/contents.h"

#include <QByteArray>
#include <QByteArrayView>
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

// The most bytes an export can hold: that of the largest diary, a note of
// its full 512 bytes on every day of a hundred years and as many tasks of
// 50 bytes, each byte in its longest escape. No diary a person keeps comes
// near it; an input past it is no export.
qint64 LargestExport();

// Watches an input while it is read in pieces, so that one that is no
// export stops the reading early instead of filling the memory (an endless
// pipe, a device): it stops at a first line that begins no export, a line
// longer than any export holds, a NUL byte (which no export holds and no
// note can store), or past LargestExport().
class ExportWatch
{
public:
    // The next piece read; false, with the line and the reason in `error`,
    // once what was read so far can begin no export.
    bool take(QByteArrayView piece, ExportError &error);

private:
    bool checkFirstLine(bool whole, ExportError &error) const;

    qint64 m_size = 0;
    int m_line = 1;
    qsizetype m_lineLength = 0;
    QByteArray m_firstLine;   // as far as it has been read
};

}   // namespace app
