// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/terminal.h"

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

}   // namespace app
