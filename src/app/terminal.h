// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <QString>

class QFileDevice;

#include <cstdio>

namespace app {

// `text` on `to` in UTF-8, at once: the command line's answers and reports
// go out before the program does anything slow, or ends.
void Print(std::FILE *to, const QString &text);

// One line for the user on standard error, after the program's name, as
// every message of the command line begins.
void Say(const QString &line);

// Why `file` failed, for a message: a reason the system gave in Chinese with
// the system's words after it, as every system error is told (Qt words the
// system's reason in its own way); any other reason as Qt gives it.
QString FileErrorText(const QFileDevice &file);

}   // namespace app
