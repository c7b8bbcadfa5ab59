// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "platform/facility.h"
#include "store/readonly.h"

#include <QString>

namespace mainwin {

// The data folder as another program (a sync tool) changes it while the
// window is open: what it wrote is shown without the user asking.
void BindSyncHandlers();
// Once the tables are open: watch their folder from now on.
void WatchDataFolder();
// Folds every conflict copy of the data files that a sync tool left in the
// program's folder into its file (the user deciding what differs on both
// sides), keeps each merged copy as store::KeptCopyName, and tells what was
// merged. The conflict copies of the journals that hold nothing are removed.
// A copy that is not a good data file is left where it is, told once.
void MergeConflictCopies();
// Whether the last MergeConflictCopies left a notes copy for later, as a
// note was being typed: the next notice looks again, even one of our own
// stored note.
bool ConflictCopiesLeftForLater();
// The note typed for `day` is to be stored, but the file holds `there` for
// that day, which another program wrote since the box was given its text:
// the user decides in the conflict window, and `text` becomes what to store.
// False when the window was closed without a choice.
bool SettleChangedDay(double day, const platform::Text &there, platform::Text &text);

}   // namespace mainwin
