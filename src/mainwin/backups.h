// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "diary/schedule.h"

namespace mainwin {

// Once the main window is shown: the first start of a day copies both files,
// opened and checked, into the day's backup folder, on a thread of its own
// while the window goes on; a failure is told once in a message box.
void ScheduleDailyBackup();
// Waits for a backup under way (at the end, before the process goes).
void FinishDailyBackup();

// For a file the open refused: offers the newest backup of it that passes
// every check in the error box. True once the backup is in place (open
// again); false when there is none to offer, or this file had one already.
// Ends the program, as the fatal error does, when the user declines.
bool RestoreRefusedFile(const store::ScheduleOpen &failure);

}   // namespace mainwin
