// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "diary/contents.h"
#include "platform/facility.h"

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
// Each copy is judged on its own: one that is not a good data file is left
// where it is, told once, and the others are merged all the same. A copy is
// merged once: one that cannot be moved is remembered by its bytes
// (store::SettleMergedCopy). While a note is being typed nothing is merged
// nor told until it is stored.
void MergeConflictCopies();
// The same at the window's start, which forgets what an earlier window of
// the process saw of the copies.
void MergeConflictCopiesAtStart();
// The note being typed is stored: a merge that waited for it runs now.
void MergeCopiesWaitingForNote();
// A file came into the folder that is neither data file (a history): a
// copy that waits for a history is merged again now.
void MergeCopiesWaitingForHistory();
// The note typed for `day` is to be stored, but the file holds `there` for
// that day, which another program wrote since the box was given its text:
// the user decides in the conflict window, and `text` becomes what to store.
// False when the window was closed without a choice.
bool SettleChangedDay(double day, const platform::Text &there, platform::Text &text);
// Test only: how long a copy waits for a history it needs (milliseconds)
// before its conflicts are asked as without one.
void SetHistoryWait(int ms);

}   // namespace mainwin
