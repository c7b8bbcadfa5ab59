// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <cstdint>

// The day whose note the notes box shows: always a date part.
extern double currentDate;
// 1 when the notes box was changed since its note was last shown or stored.
extern std::int32_t noteDirty;

namespace mainwin {

// Registers the exit hook, loads the main window and runs the event loop.
void StartProgram();
// The part of StartProgram before the event loop (tests drive the window from here).
void LoadMainWindow();
void ReleaseTaskText();

void ShowDayNote();
// Returns false, after telling the user why, when the note could not be stored.
bool SaveDayNote();
// The same; without `tell`, a failure is not told (the caller tells it).
bool SaveDayNote(bool tell);
bool IsCurrentDay();
// The day a record belongs to, as IsCurrentDay reckons it: its date part,
// clamped into the supported range.
double DayOfRecord(double dateTime);
// The record of currentDate, from the notes table's current record on, as
// FindRecord(IsCurrentDay) finds it, through the store's index by day.
bool FindCurrentDay();

}   // namespace mainwin
