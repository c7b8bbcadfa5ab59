// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <QString>

#include <cstdio>

namespace app {

// `text` on `to` in UTF-8, at once: the command line's answers and reports
// go out before the program does anything slow, or ends.
void Print(std::FILE *to, const QString &text);

// One line for the user on standard error, after the program's name, as
// every message of the command line begins.
void Say(const QString &line);

}   // namespace app
