// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

namespace mainwin {

void BindDayNoteHandlers();
// Takes the picker's day (now, at start) into currentDate.
void TakeDayFromPicker();
// Turns the window to `day` (a date part) the way a day picked in the date
// picker is turned to: a pending note is stored first, and when it cannot be
// the window stays on its day and this gives false.
bool TurnToDay(double day);
// Another program may have changed the notes file: when it did, the window
// shows the file as it now is (the day's note, unless one is being typed,
// the calendar's marks, an open search).
void ShowNotesChangedElsewhere();
// The same, for a change of the notes file made here without the window.
void ShowNotesAnew();
// The fatal run-time error 5, for a field read that gave another type.
[[noreturn]] void TypeMismatch();

}   // namespace mainwin
