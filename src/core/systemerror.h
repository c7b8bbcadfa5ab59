// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <QString>

namespace core {

// What the system said of `error` (an errno value), for the user: in Chinese
// with the system's own words after it, "权限不够（Permission denied）", so
// that the reason reads in the program's language and can still be looked
// up. An error without a Chinese text here gives the system's words alone.
QString SystemErrorText(int error);

}   // namespace core
