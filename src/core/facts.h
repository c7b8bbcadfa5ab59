// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The program's fixed facts that more than one layer needs: how much a note
// and a task name hold, and how the copies it sets aside are dated.

#include <cstdint>

namespace core {

// Bytes of code page 936 text: the widths of the two text fields, and the
// limits of the boxes that edit them.
constexpr std::int32_t kNoteWidth = 512;
constexpr std::int32_t kTaskNameWidth = 50;

// The diary's two files, in the folder that holds it: the day notes and the
// tasks.
inline constexpr char16_t kNotesFileName[] = u"shiwu.edb";
inline constexpr char16_t kTasksFileName[] = u"renwu.edb";

// The local time in the names of copies set aside ("….damaged-20261212-093000").
inline constexpr char kStampFormat[] = "yyyyMMdd-HHmmss";

}   // namespace core
