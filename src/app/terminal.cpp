// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/terminal.h"

#include "core/systemerror.h"

#include <QFileDevice>

namespace app {

void Print(std::FILE *to, const QString &text)
{
    std::fputs(qUtf8Printable(text), to);
    std::fflush(to);
}

void Say(const QString &line)
{
    Print(stderr, QStringLiteral("quillmere：") + line + u'\n');
}

QString FileErrorText(const QFileDevice &file)
{
    // Qt keeps the text of the system's error, not its number: the number
    // is the one whose text it is.
    const QString reason = file.errorString();
    for (int error = 1; error < 134; ++error) {
        if (qt_error_string(error) == reason)
            return core::SystemErrorText(error);
    }
    return reason;
}

}   // namespace app
