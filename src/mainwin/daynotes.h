// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <QString>

namespace mainwin {

// The main window's controls that the day notes and the search share.
constexpr const char *kNotesBox = "编辑框_事务";
constexpr const char *kPicker = "日期框1";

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
// A message about the files, shown while the user may be typing a note: the
// focus it takes from the notes box tries no store (the note waits for the
// user to leave the box).
void TellOverTheNote(const QString &text, const char16_t *title);

}   // namespace mainwin
