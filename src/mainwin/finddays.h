// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "platform/facility.h"

namespace mainwin {

// Ctrl+F and the notes box's menu item (the search window), Ctrl+T (today),
// and the calendar's marks. Call once per load of the main window.
void BindFindHandlers();

// The day notes stored `note` under `day` (a date part), in that day's first
// record: the calendar's marks and an open search follow at once.
void NoteStored(double day, const platform::Text &note);

// The day notes found table 事务 loaded anew from a file that another
// program changed: the marks and an open search read it again when next
// needed.
void NotesReloaded();
// After NotesReloaded, for a change no user action asked for: the marks and an
// open search's list are read and shown again now.
void ShowFoundDaysAgain();

}   // namespace mainwin
